/*
 * Reads newline-ended requests from a socket and writes replies to it, closing the descriptor on
 * destruction. Received bytes collect in pending_, so one recv may supply several lines or part of
 * one, and whatever follows a returned line waits for the next read or for take_pending. Calls
 * interrupted by a signal are retried.
 */
#include "sim/mesh/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace corvanta::sim {

Connection::~Connection() { ::close(fd_); }

Connection::Read Connection::read_line(std::string& line, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return Read::Line;
    }
    // Reached only when no line feed is buffered, so the bound stops an unfinished line from
    // growing without limit.
    if (pending_.size() > kMaxRequestLine) return Read::TooLong;
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A timeout of 0 ends here without polling: only an already buffered line is returned.
      if (left.count() <= 0) return Read::Timeout;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Read::Closed;
    if (ready == 0) return Read::Timeout;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Read::Closed;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool Connection::write(std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::write_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  return write(text);
}

void Connection::wait_for_close() {
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace corvanta::sim
