#pragma once
// Test support: a desktop connection on one end of a socket pair and the
// daemon's end in the test's hand. Reads on the connection time out after a
// second, so a reader that wrongly waits for bytes fails instead of hanging.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/core/desktop_connection.hpp"

namespace corvanta::desktop::testing {

class StreamPair {
 public:
  StreamPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    timeval timeout{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    socket_ = std::make_shared<SocketHandle>(OwnedFd(fds[0]));
    daemon_.reset(fds[1]);
    connection = std::make_unique<DesktopConnection>(socket_);
  }
  ~StreamPair() {
    // A writer still blocked on a full socket fails once the viewer end is shut.
    ::shutdown(socket_->fd(), SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
  }

  // Written from a thread, so a script larger than the socket buffer does not
  // block the test; a later send waits for the earlier one.
  void daemon_sends(std::string bytes) {
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([fd = daemon_.get(), bytes = std::move(bytes)] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    });
  }
  // The daemon sends nothing more but still takes what the viewer writes.
  void daemon_finishes() {
    if (writer_.joinable()) writer_.join();
    ::shutdown(daemon_.get(), SHUT_WR);
  }
  void daemon_closes() {
    if (writer_.joinable()) writer_.join();
    daemon_.reset();
  }
  // Everything the viewer wrote so far.
  std::string daemon_reads() {
    std::string out;
    char block[4096];
    for (ssize_t n; (n = ::recv(daemon_.get(), block, sizeof block, MSG_DONTWAIT)) > 0;) out.append(block, n);
    return out;
  }
  // Bytes the daemon sent that the connection has not taken from the socket.
  size_t unread_in_socket() {
    wait_for_writer();
    char block[65536];
    ssize_t n = ::recv(socket_->fd(), block, sizeof block, MSG_DONTWAIT | MSG_PEEK);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  SocketHandle& socket() { return *socket_; }
  void wait_for_writer() {
    if (writer_.joinable()) writer_.join();
  }

  std::unique_ptr<DesktopConnection> connection;

 private:
  std::shared_ptr<SocketHandle> socket_;
  OwnedFd daemon_;
  std::thread writer_;
};

inline std::string header(uint8_t kind, uint32_t length) {
  return std::string{static_cast<char>(kind), static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

}  // namespace corvanta::desktop::testing
