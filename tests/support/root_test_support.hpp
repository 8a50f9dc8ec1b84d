#pragma once
// Small tools shared by the root tests that run the TUN helper.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/base/owned_fd.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/lingering_socket.hpp"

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

}  // namespace corvanta::testing
