#pragma once
// Waiting for a daemon's control socket to take connections, without
// connecting (a connection would count in the stand-in's journal): the
// socket's file appears when it is bound, a moment before it listens, so a
// client that connects as soon as the file exists can be refused.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace corvanta::testing {

// True when a socket of this network namespace listens at `path`: an entry
// of /proc/net/unix with the accepting flag, bound to that very file.
inline bool unix_socket_listening(const std::filesystem::path& path) {
  constexpr unsigned long kAccepting = 0x10000;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, references, protocol, flags, type, state, inode, bound;
    if (!(fields >> number >> references >> protocol >> flags >> type >> state >> inode)) continue;
    std::getline(fields >> std::ws, bound);
    if (bound.empty() || (std::stoul(flags, nullptr, 16) & kAccepting) == 0) continue;
    // By device and inode: std::filesystem::equivalent refuses two sockets.
    struct stat listed {}, wanted {};
    if (::stat(bound.c_str(), &listed) == 0 && ::stat(path.c_str(), &wanted) == 0 && listed.st_dev == wanted.st_dev &&
        listed.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

// Waits for that up to `timeout`; false when it never came.
inline bool wait_until_listening(const std::filesystem::path& path,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!unix_socket_listening(path)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvanta::testing
