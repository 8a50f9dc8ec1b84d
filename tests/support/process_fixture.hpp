#pragma once
// Shared pieces of the process tests: small shell programs written per test,
// waiting for an effect, and the check that no process of a group is left.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "core/app/exit_preparation.hpp"
#include "src/platform/process/selected_executable.hpp"

namespace corvanta::testing {

// As in both programs, a reader that went away is an EPIPE error, not a signal.
inline const bool kSigpipeIgnored = (ignore_sigpipe(), true);

// Writes an executable /bin/sh program and opens it the way start-up does.
inline std::shared_ptr<const platform::SelectedExecutable> write_program(const std::filesystem::path& path,
                                                                         const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0700);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return *platform::SelectedExecutable::from_descriptor(std::move(fd));
}

inline std::string read_text(const std::filesystem::path& path) { return read_file(path).value_or(""); }


// Members of process group `pgid` that are still alive (zombies do not count:
// they have ended and only wait for their parent).
inline int live_group_members(pid_t pgid) {
  int live = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string stat = read_text("/proc/" + std::string(entry->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') ++live;
  }
  ::closedir(proc);
  return live;
}

inline bool group_gone(pid_t pgid) {
  return eventually([&] { return live_group_members(pgid) == 0; });
}

// The pid of the process whose pid file a test program wrote.
inline pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  eventually([&] {
    std::string text = read_text(file);
    if (text.empty() || text.back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  });
  return pid;
}


}  // namespace corvanta::testing
