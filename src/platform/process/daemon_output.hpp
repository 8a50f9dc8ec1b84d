#pragma once
// The daemon's output is never printed: its lines go, redacted, into a small
// per-instance log that the daemon link shows when a daemon ends.

#include <memory>
#include <mutex>
#include <string>

#include "core/base/io_error.hpp"

namespace corvanta::platform {

inline constexpr size_t kOutputLogLimit = 8192;
inline constexpr size_t kLogLineLimit = 4096;

// Recent output lines of one launched daemon, oldest first out.
class OutputLog {
 public:
  // Appends one line and a line feed, then drops whole lines from the front
  // until at most kOutputLogLimit bytes remain.
  void append_line(std::string_view line);
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Collects one stream's bytes into lines for the output log.
class LineAssembler {
 public:
  explicit LineAssembler(std::shared_ptr<OutputLog> log);
  LineAssembler(const LineAssembler&) = delete;
  LineAssembler& operator=(const LineAssembler&) = delete;
  ~LineAssembler();

  void push(std::string_view bytes);
  bool has_pending() const { return !line_.empty() || truncated_; }
  // Emits the held line (redacted where it may carry a secret) and wipes it.
  void emit_line();

 private:
  std::shared_ptr<OutputLog> log_;
  std::string line_;
  bool truncated_ = false;
};

// Reads what is available on a non-blocking pipe (at most 16 reads of 4096
// bytes) into the assembler. End of file and "would block" are success; the
// answer is whether end of file was reached.
IoResult<bool> read_daemon_stream(int fd, LineAssembler& assembler);

}  // namespace corvanta::platform
