#pragma once
// Waiting in tests for what another process or thread does, and reading
// whether a process has ended.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::testing {

// Polls `predicate` until it holds or `limit` has passed; a last look decides.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (predicate()) return true;
    std::this_thread::sleep_for(step);
  }
  return predicate();
}

// True when a /proc/<pid>/stat text shows a zombie: ended, only waiting for its parent.
inline bool stat_shows_zombie(const std::string& stat) {
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Ended: gone, or a zombie.
inline bool process_ended(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return !stat || stat_shows_zombie(*stat);
}

}  // namespace corvanta::testing
