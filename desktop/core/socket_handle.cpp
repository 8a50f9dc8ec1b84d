#include "desktop/core/socket_handle.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta::desktop {

IoResult<size_t> SocketHandle::read_some(std::span<uint8_t> into) {
  for (;;) {
    if (cancelled()) return io_fail(IoError::other(kConnectionCancelled));
    ssize_t n = ::read(fd(), into.data(), into.size());
    if (n > 0) return static_cast<size_t>(n);
    // A read blocked while another thread cancelled ends with the shutdown's
    // end of stream (or an error): report it as the cancel it was.
    if (cancelled()) return io_fail(IoError::other(kConnectionCancelled));
    if (n == 0) return size_t{0};
    if (errno != EINTR) return io_last();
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
