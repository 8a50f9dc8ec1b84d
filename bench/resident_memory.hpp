#pragma once
// Resident memory of a process, as the kernel reports it.

#include <sys/types.h>
#include <unistd.h>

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

}  // namespace bench
