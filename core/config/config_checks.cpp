/*
 * Decides whether a configuration may be saved, without changing anything. The member-list check
 * looks at the block's identity first and at the disk only when the block has no mesh id. The
 * settings checks work on the parsed values alone and stop at the first failure.
 */
#include "core/config/config_checks.hpp"

#include <sys/stat.h>

#include "core/base/unicode_space.hpp"
#include "core/rules/expose_ports.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::config {

bool probe_members_file(const BlockIdentity& identity, const std::filesystem::path& instance_dir) {
  if (!identity.mesh_id.empty()) return false;
  struct stat info{};
  // Any stat failure counts as not found, an unreadable directory included.
  return ::stat((instance_dir / "members.bin").c_str(), &info) != 0;
}

Expected<void, ConfigError> require_member_list(const BlockIdentity& identity,
                                                const std::filesystem::path& instance_dir,
                                                std::string_view instance) {
  // A mesh key without a mesh id is refused even when members.bin exists.
  bool legacy_key = identity.mesh_id.empty() && identity.has_mesh_key;
  if (probe_members_file(identity, instance_dir) || legacy_key) {
    return std::unexpected(ConfigError::legacy_instance(std::string(instance)));
  }
  return {};
}

Expected<void, ConfigError> validate_instance_config(const PeerSettings& settings, std::string_view instance) {
  bool has_endpoint = false;
  for (const std::string& endpoint : settings.rendezvous_endpoints) {
    // One usable endpoint is enough; entries that normalize to empty are passed over.
    if (!rules::normalize_endpoint(endpoint, rules::kDefaultRendezvousPort).empty()) has_endpoint = true;
  }
  if (!has_endpoint) return std::unexpected(ConfigError::rendezvous_required(std::string(instance)));
  if (auto ports = rules::validate_expose_ports(settings.expose_ports); !ports) {
    return std::unexpected(ConfigError::invalid_expose_ports(ports.error()));
  }
  return {};
}

std::optional<std::string> check_files_access(const PeerSettings& settings) {
  auto word = [](AccessLevel level) { return std::string(enum_word(kAccessLevelWords, level)); };
  // Trimming makes a root of spaces count as no root.
  if (settings.files_access != AccessLevel::Off && trim_unicode_space(settings.export_root).empty()) {
    return "files_access = \"" + word(settings.files_access) + "\" needs export_root (--export-root)";
  }
  // This comparison relies on AccessLevel being declared from narrowest to widest.
  if (settings.files_write_access > settings.files_access) {
    return "files_write_access (\"" + word(settings.files_write_access) + "\") may not be wider than files_access (\"" +
           word(settings.files_access) + "\")";
  }
  return std::nullopt;
}

}  // namespace corvanta::config
