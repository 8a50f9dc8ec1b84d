#include "sim/desktop/viewer_reader.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "sim/desktop/records.hpp"

namespace corvanta::sim::desktop {

ViewerReader::ViewerReader(int fd, std::string buffered, Journal journal)
    : fd_(fd), buffer_(std::move(buffered)), journal_(std::move(journal)) {
  thread_ = std::thread([this] { run(); });
}

ViewerReader::~ViewerReader() {
  ::shutdown(fd_, SHUT_RD);
  thread_.join();
}

bool ViewerReader::fill(std::size_t count) {
  char block[65536];
  while (buffer_.size() < count) {
    ssize_t n = ::recv(fd_, block, sizeof block, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(block, static_cast<std::size_t>(n));
  }
  return true;
}

void ViewerReader::run() {
  while (fill(5)) {
    auto kind = static_cast<std::uint8_t>(buffer_[0]);
    std::uint32_t length = read_u32(std::string_view(buffer_).substr(1));
    // A header past the kind's limit ends the stream before anything is allocated for it.
    if (length > record_size_limit(kind)) {
      journal_(std::to_string(kind) + " " + std::to_string(length) + " oversize");
      break;
    }
    if (!fill(5 + std::size_t{length})) break;
    ViewerRecord record{kind, buffer_.substr(5, length)};
    buffer_.erase(0, 5 + std::size_t{length});
    std::string line = std::to_string(kind) + " " + std::to_string(length);
    if (length > 0) line += " " + hex_bytes(record.payload);
    journal_(line);
    if (kind == kind::kStart || kind == kind::kSetViewport) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(record));
      changed_.notify_all();
    }
  }
  // The viewer's side of the connection is gone (or it broke the framing).
  journal_("closed");
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<ViewerRecord> ViewerReader::next(int timeout_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !queue_.empty() || ended_; });
  if (queue_.empty()) return std::nullopt;
  ViewerRecord record = std::move(queue_.front());
  queue_.pop_front();
  return record;
}

bool ViewerReader::ended() {
  std::lock_guard lock(mutex_);
  return ended_ && queue_.empty();
}

}  // namespace corvanta::sim::desktop
