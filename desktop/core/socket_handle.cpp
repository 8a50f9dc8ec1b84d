#include "desktop/core/socket_handle.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta::desktop {

namespace {

// Waits until the socket has something to read (data, its end, an error) or
// its receive time-out passes. A blocked read() sleeps on the queue that is
// also woken each time the peer takes bytes this end wrote, so a reader that
// waited in read() woke once for every record the writer sent; poll() only
// wakes for what it asked for. False with errno set on a time-out or failure.
bool wait_readable(int fd) {
  timeval limit{};
  socklen_t length = sizeof limit;
  const bool limited = ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &length) == 0 &&
                       (limit.tv_sec > 0 || limit.tv_usec > 0);
  const timespec timeout{limit.tv_sec, limit.tv_usec * 1000};
  pollfd readable{fd, POLLIN, 0};
  const int ready = ::ppoll(&readable, 1, limited ? &timeout : nullptr, nullptr);
  if (ready > 0) return true;
  // The error a read past SO_RCVTIMEO would have given.
  if (ready == 0) errno = EAGAIN;
  return false;
}

}  // namespace

IoResult<size_t> SocketHandle::read_some(std::span<uint8_t> into) {
  for (;;) {
    if (cancelled()) return io_fail(IoError::other(kConnectionCancelled));
    ssize_t n = ::recv(fd(), into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    // A read blocked while another thread cancelled ends with the shutdown's
    // end of stream (or an error): report it as the cancel it was.
    if (cancelled()) return io_fail(IoError::other(kConnectionCancelled));
    if (n == 0) return size_t{0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return io_last();
    if (!wait_readable(fd()) && errno != EINTR) {
      if (cancelled()) return io_fail(IoError::other(kConnectionCancelled));
      return io_last();
    }
  }
}

void shutdown_desktop_socket(SocketHandle& socket) {
  socket.cancel();
  ::shutdown(socket.fd(), SHUT_RDWR);
}

IoResult<> write_all_cancellable(SocketHandle& socket, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (socket.cancelled()) return io_fail(IoError::other(kConnectionCancelled));
    ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      int error = errno;
      if (socket.cancelled()) return io_fail(IoError::other(kConnectionCancelled));
      if (error == EINTR) continue;
      return io_fail(IoError::os(error));
    }
    if (n == 0) return io_fail(IoError::other("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace corvanta::desktop
