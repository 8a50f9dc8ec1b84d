#pragma once
// Small tools shared by the root tests that run the TUN helper.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/base/owned_fd.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::testing {

// Runs a command through the shell; whether it succeeded, and its standard output.
inline std::pair<bool, std::string> shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {false, output};
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  return {::pclose(pipe) == 0, output};
}

// Why a test that runs the TUN helper cannot run here, or nothing when it can.
inline std::optional<std::string> helper_test_skip_reason() {
  if (::geteuid() != 0) return "needs root";
  if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) return "needs the private system bus of tests/with-test-env";
  if (!shell("command -v systemd-socket-activate").first) return "needs systemd-socket-activate";
  return std::nullopt;
}

// Gives this process a private /run holding the helper's fixed directory, so
// the machine's own /run is never touched.
inline bool enter_private_helper_run() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0 &&
         ::mkdir("/run/corvanta-tun", 0755) == 0 && ::chmod("/run/corvanta-tun", 0755) == 0;
}

// A line-oriented pipe between the test and a forked process.
struct Channel {
  Channel() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  void send(const std::string& line) const { (void)!::write(write_end.get(), (line + "\n").data(), line.size() + 1); }
  // One line, or "timeout" / "closed".
  std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::string line;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd entry{read_end.get(), POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      char c;
      if (::read(read_end.get(), &c, 1) <= 0) return "closed";
      if (c == '\n') return line;
      line.push_back(c);
    }
    return "timeout";
  }
  OwnedFd read_end;
  OwnedFd write_end;
};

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
  if (::poll(&writable, 1, 2000) != 1) return false;
  std::string block(65536, 'x');
  while (::write(sender.get(), block.data(), block.size()) > 0) {
  }
  if (errno != EAGAIN) return false;
  linger lingering{1, linger_seconds};
  return ::setsockopt(sender.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) == 0;
}

}  // namespace corvanta::testing
