#pragma once
// Memory of a process: resident, as the kernel reports it, and the heap in use.

#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#include <fstream>
#include <string>

namespace bench {

// VmRSS of the process in KiB (0 when it cannot be read).
inline long resident_kib(pid_t pid = ::getpid()) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// Bytes the allocator has handed out and not had back, over every arena.
// GLib's slices count only when G_SLICE=always-malloc routes them here.
inline std::size_t heap_in_use_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace bench
