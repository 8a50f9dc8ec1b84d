/*
 * Turns the raw bytes of a daemon's pipes into redacted lines in a bounded text. Bytes read from a
 * descriptor are pushed into an assembler, which cuts them at line feeds, redacts each line and
 * only then appends it to the log. The log locks its own mutex, so two assemblers may share one
 * while another thread takes a copy.
 */
#include "src/platform/process/daemon_output.hpp"

#include "core/base/secure_wipe.hpp"
#include "core/rules/daemon_log_redaction.hpp"
#include "src/platform/process/pipe_io.hpp"

namespace corvanta::platform {

void OutputLog::append_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  text_.append(line);
  text_.push_back('\n');
  while (text_.size() > kOutputLogLimit) {
    size_t end = text_.find('\n');
    if (end == std::string::npos) {
      text_.clear();
    } else {
      text_.erase(0, end + 1);
    }
  }
}

std::string OutputLog::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

LineAssembler::LineAssembler(std::shared_ptr<OutputLog> log) : log_(std::move(log)) {
  // Room for a full line up front: growing the buffer would leave unwiped copies of its bytes in
  // freed memory.
  line_.reserve(kLogLineLimit);
}

LineAssembler::~LineAssembler() { secure_wipe(line_); }

void LineAssembler::push(std::string_view bytes) {
  for (char byte : bytes) {
    if (byte == '\n') {
      emit_line();
    } else if (line_.size() < kLogLineLimit) {
      line_.push_back(byte);
    } else {
      // The rest of an overlong line is dropped up to its line feed, and the redaction is told of
      // the cut.
      truncated_ = true;
    }
  }
}

void LineAssembler::emit_line() {
  std::string kept = rules::redact_daemon_line(line_, truncated_);
  log_->append_line(kept);
  secure_wipe(kept);
  secure_wipe(line_);
  truncated_ = false;
}

IoResult<bool> read_daemon_stream(int fd, LineAssembler& assembler) {
  return read_available(fd, [&](std::string_view bytes) { assembler.push(bytes); });
}

}  // namespace corvanta::platform
