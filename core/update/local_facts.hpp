#pragma once
// What the running installation offers, for comparing a release with it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/update/version.hpp"

namespace corvanta::update {

// The control protocol version this application demands in its handshake.
inline constexpr uint32_t kControlProtocol = 5;
inline constexpr uint32_t kHelperWireVersion = 2;

struct LocalFacts {
  uint32_t gui_schema = 1;
  uint32_t daemon_schema = 1;
  uint32_t enrollment_schema = 1;
  // Changes when the package's format marker is replaced, as a reinstall or
  // an upgrade does; 0 when its metadata cannot be read.
  uint64_t package_generation = 0;
  Version app_version;
  uint32_t control_protocol = kControlProtocol;
  Version helper_version;
  uint32_t helper_wire_version = kHelperWireVersion;
  friend bool operator==(const LocalFacts&, const LocalFacts&) = default;
};

// Built afresh on every call; nothing is cached.
LocalFacts local_update_facts(const std::filesystem::path& marker);

// The generation of a file of the given inode and status-change time.
uint64_t package_generation(uint64_t inode, int64_t change_seconds, uint32_t change_nanoseconds);

}  // namespace corvanta::update
