#pragma once
// Inspecting a downloaded package before it is recorded or installed: the open
// file must be private to the store owner, of the signed size and digest, and
// the system's own package tool, reading the same descriptor through /proc,
// must report this application's package for this machine. The Arch
// installation gets a sealed in-memory snapshot of the package instead of
// the store file.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/update/release.hpp"
#include "core/update/update_error.hpp"

namespace corvanta::update {

inline constexpr size_t kToolOutputLimit = 16384;
inline constexpr size_t kPackageReadBlock = 65536;

// A tool that neither finishes nor stops writing would hold the store lock
// (and so every download and installation) for good.
struct PackageToolLimits {
  Clock::Duration time_limit = std::chrono::seconds(60);
  const Clock* clock = &SystemClock::instance();
};

struct InspectedPackage {
  Target target;
  std::string version;  // without the package release
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t owner = 0;
  uint64_t size = 0;
  Sha256 sha256{};
  OwnedFd file;  // positioned at offset 0
};

// "/proc/<pid>/fd/<fd>".
std::string proc_fd_path(int fd);

// The tool must be a regular, executable file owned by root that group and
// others cannot write; a symbolic link fails to open.
IoResult<void> check_root_owned_tool(const std::string& program);

// Runs the tool with only PATH and LC_ALL set, and gives its standard output
// (at most kToolOutputLimit bytes of UTF-8).
IoResult<std::string> run_package_tool(const std::string& program, const std::vector<std::string>& args,
                                       const PackageToolLimits& limits = {});

// Hashes `fd` from its current offset to its end in kPackageReadBlock blocks:
// more than `signed_size` bytes is `Size`, fewer is `Artifact(Hash)`, a read
// failure `PrivateStorage`.
Expected<Sha256, UpdateError> package_digest(int fd, uint64_t signed_size);

// Takes the descriptor: closed on failure, inside the result on success.
Expected<InspectedPackage, UpdateError> inspect_package(OwnedFd package, const Release& release,
                                                        uint32_t owner, const PackageToolLimits& limits = {});

// A sealed (no sealing, shrinking, growing or writing) 0600 memory file with
// the package's `size` bytes, at offset 0. Takes and closes the descriptor.
IoResult<OwnedFd> package_snapshot(OwnedFd package, uint64_t size);

}  // namespace corvanta::update
