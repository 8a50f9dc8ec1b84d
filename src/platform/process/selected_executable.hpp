#pragma once
// The daemon program, opened once at start-up and always run through its
// descriptor ("/proc/self/fd/<n>"), so a file swapped in later under the same
// path is never run. Before each run the open file is checked against the
// identity it had when opened.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "src/platform/process/spawn.hpp"

namespace corvanta::platform {

struct ExecutableIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  int64_t ctime_sec = 0;
  int64_t ctime_nsec = 0;

  static ExecutableIdentity of(const struct stat& st);
  friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;
};

struct SelectedExecutable {
  OwnedFd descriptor;
  ExecutableIdentity identity;

  // Records the identity of an already opened program file.
  static IoResult<std::shared_ptr<const SelectedExecutable>> from_descriptor(OwnedFd descriptor);
};

// A command running the selected program with `args`, after checking that the
// file has not changed ("selected executable changed"). The child clears the
// descriptor's close-on-exec flag so "/proc/self/fd/<n>" resolves in it.
IoResult<Command> verify_selected_executable(const SelectedExecutable& program, const std::vector<std::string>& args);

}  // namespace corvanta::platform
