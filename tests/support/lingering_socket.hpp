#pragma once
// A socket whose last close blocks, for tests of code that must not wait on
// closing a peer's descriptor.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base/owned_fd.hpp"

namespace corvanta::testing {

// A TCP connection whose last close waits out its linger time: the receiving
// end never reads, so data stays unsent behind a zero window.
inline bool lingering_tcp_socket(OwnedFd& receiver, OwnedFd& sender, int linger_seconds) {
  receiver.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int small = 4096;
  ::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(receiver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(receiver.get(), 1) != 0 ||
      ::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  sender.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    return false;
  pollfd writable{sender.get(), POLLOUT, 0};
  if (::poll(&writable, 1, 10000) != 1) return false;
  std::string block(65536, 'x');
  while (::write(sender.get(), block.data(), block.size()) > 0) {
  }
  if (errno != EAGAIN) return false;
  linger lingering{1, linger_seconds};
  return ::setsockopt(sender.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) == 0;
}

}  // namespace corvanta::testing
