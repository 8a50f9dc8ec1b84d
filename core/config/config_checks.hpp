#pragma once
// Checks a configuration must pass before it is written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/config/config_error.hpp"
#include "core/config/peer_block.hpp"

namespace corvanta::config {

// True when the block has no mesh id and members.bin cannot be found.
bool probe_members_file(const BlockIdentity& identity, const std::filesystem::path& instance_dir);

// LegacyInstance when the instance has no member list.
Expected<void, ConfigError> require_member_list(const BlockIdentity& identity,
                                                const std::filesystem::path& instance_dir,
                                                std::string_view instance);

// A rendezvous endpoint is required and the exposed ports must be valid.
Expected<void, ConfigError> validate_instance_config(const PeerSettings& settings, std::string_view instance);

// File sharing needs a folder, and writing may not reach wider than reading.
std::optional<std::string> check_files_access(const PeerSettings& settings);

}  // namespace corvanta::config
