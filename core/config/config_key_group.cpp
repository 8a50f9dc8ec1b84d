/*
 * Sorts config.toml keys into settings groups and turns groups into text for messages. Several
 * keys can share a group, so a change to one of them is merged and rewritten together with its
 * siblings. Both tables are fixed data and must be kept in step with the enum by hand.
 */
#include "core/config/config_key_group.hpp"

#include <unordered_map>

namespace corvanta::config {

// The enum value is the index, so the names must stand in enum order. A new group needs its
// enumerator, a higher kConfigKeyGroupCount and a name here; a name left out compiles and yields
// an empty string.
std::string_view config_key_group_name(ConfigKeyGroup group) {
  static constexpr std::array<std::string_view, kConfigKeyGroupCount> kNames{
      "DisplayName", "Rendezvous", "MeshName",   "OverlayCidr", "LinkMode",    "Relays",   "Tun",
      "Mtu",         "Shell",      "DesktopAccess", "Files",    "Exposure",    "TxDupSmall", "Congestion",
      "Cipher",      "QuicTimeout", "UdpMode",  "Advanced",    "Password"};
  return kNames[static_cast<size_t>(group)];
}

std::optional<ConfigKeyGroup> config_key_group(std::string_view key) {
  using enum ConfigKeyGroup;
  // Built once, on the first call. The views point at string literals, so they stay valid for the
  // whole run. A key listed twice would keep one entry without any warning.
  static const std::unordered_map<std::string_view, ConfigKeyGroup> kGroups{
      {"display_name", DisplayName},
      {"rendezvous_endpoints", Rendezvous},
      {"rendezvous_dial_url", Rendezvous},
      {"mesh_name", MeshName},
      {"mesh_name_rev", MeshName},
      {"overlay_cidr", OverlayCidr},
      {"link_mode", LinkMode},
      {"relay_endpoints", Relays},
      {"relay_url", Relays},
      {"enable_tun", Tun},
      {"mtu", Mtu},
      {"shell_access", Shell},
      {"shell_user", Shell},
      {"shell_allow_root", Shell},
      {"allow_shell", Shell},
      {"desktop_access", DesktopAccess},
      {"allow_desktop", DesktopAccess},
      {"allow_desktop_control", DesktopAccess},
      {"export_root", Files},
      {"files_access", Files},
      {"files_write_access", Files},
      {"export_nfs", Files},
      {"nfs_strict_sync", Files},
      {"export_write", Files},
      {"expose_ports", Exposure},
      {"ports_access", Exposure},
      {"tx_dup_small", TxDupSmall},
      {"congestion", Congestion},
      {"cipher", Cipher},
      {"quic_timeout_ms", QuicTimeout},
      {"udp_mode", UdpMode},
      {"udp_unreliable", UdpMode},
      {"discovery_interval_ms", Advanced},
      {"punch_keepalive_ms", Advanced},
      {"punch_max_idle_ms", Advanced},
      {"session_health_interval_ms", Advanced},
      {"reconnect_backoff_min_ms", Advanced},
      {"reconnect_backoff_max_ms", Advanced},
      {"punch_retry_backoff_min_ms", Advanced},
      {"punch_retry_backoff_max_ms", Advanced},
      {"wake_probe_timeout_ms", Advanced},
      {"punch_timeout_ms", Advanced},
      {"reflexive_timeout_ms", Advanced},
      {"password", Password},
  };
  auto found = kGroups.find(key);
  if (found == kGroups.end()) return std::nullopt;
  return found->second;
}

std::string format_group_list(const ConfigKeyGroups& groups) {
  std::string out = "{";
  groups.for_each([&](ConfigKeyGroup group) {
    // A size above 1 means a name already follows the brace, so the first group gets no comma and
    // an empty set gives "{}".
    if (out.size() > 1) out += ", ";
    out += config_key_group_name(group);
  });
  return out + "}";
}

}  // namespace corvanta::config
