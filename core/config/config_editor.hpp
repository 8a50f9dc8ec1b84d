#pragma once
// The lossless in-place editor of config.toml: rewrites, inside one
// instance's block, only the lines of the groups being written and leaves
// every other byte as it was. It refuses rather than guess.

#include <string>
#include <string_view>
#include <utility>

#include "core/base/expected.hpp"
#include "core/base/secret.hpp"
#include "core/config/config_error.hpp"
#include "core/config/config_file.hpp"
#include "core/config/config_key_group.hpp"
#include "core/config/peer_settings.hpp"

namespace corvanta::config {

inline constexpr std::string_view kCannotLocateFields =
    "could not locate config fields without modifying unrelated text";

enum class BlockEditFailure { InstanceMissing, CannotLocate };

// The whole new text with the instance's block rewritten for `groups`.
Expected<std::string, BlockEditFailure> edit_peer_block_text(std::string_view text, std::string_view instance,
                                                             const PeerSettings& settings,
                                                             std::string_view password,
                                                             const ConfigKeyGroups& groups);

struct WrittenSettings {
  PeerSettings settings;
  SecretString password;
  friend bool operator==(const WrittenSettings&, const WrittenSettings&) = default;
};

// Reads, checks, edits and, when the text changed, replaces the file.
// `groups` is never empty. Must run under the configuration lock.
Expected<WrittenSettings, ConfigError> patch_config_text(const ConfigContext& context,
                                                         const PeerSettings& settings, std::string_view password,
                                                         const ConfigKeyGroups& groups);

}  // namespace corvanta::config
