#pragma once
// A started daemon pinned by a process descriptor and its network namespace,
// so the TUN helper can be told exactly which process receives a lease.

#include <sys/types.h>

#include <cstdint>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::helper::client {

struct PinnedDaemon {
  uint64_t netns_device = 0;
  uint64_t netns_inode = 0;
  pid_t pid = -1;
  OwnedFd process;    // pidfd
  OwnedFd namespace_; // /proc/<pid>/ns/net
};

// Whether the process behind a pidfd has ended, without waiting.
IoResult<bool> process_ended(int pidfd);

// Fails with "owned child exited while capturing namespace" when the process
// has already ended.
IoResult<PinnedDaemon> pin_daemon(pid_t pid);

// True while the pinned process still runs in the same network namespace.
IoResult<bool> pinned_daemon_current(const PinnedDaemon& pinned);

}  // namespace corvanta::helper::client
