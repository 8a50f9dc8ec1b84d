#pragma once
// Small tools shared by the root tests that run the TUN helper.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "core/base/owned_fd.hpp"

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

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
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
