#pragma once
// This device's settings in one mesh instance: the values of its [[peer]]
// block and of its cached PeerSettings.json.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/access_level.hpp"

namespace corvanta::config {

enum class LinkMode : uint8_t { Auto, DirectOnly, RelayOnly };
enum class CongestionControl : uint8_t { Bbr, Cubic, NewReno };
enum class CipherSuite : uint8_t { ChaCha20Poly1305, Aes256Gcm, Aes128Gcm };
enum class UdpMode : uint8_t { Datagram, Stream };

// Words shared by config.toml and the JSON cache, in declaration order.
inline constexpr std::array<std::string_view, 3> kLinkModeWords{"auto", "direct-only", "relay-only"};
inline constexpr std::array<std::string_view, 3> kCongestionWords{"bbr", "cubic", "newreno"};
inline constexpr std::array<std::string_view, 3> kCipherWords{"chacha20-poly1305", "aes-256-gcm", "aes-128-gcm"};
inline constexpr std::array<std::string_view, 2> kUdpModeWords{"datagram", "stream"};

template <typename Enum, size_t N>
std::string_view enum_word(const std::array<std::string_view, N>& words, Enum value) {
  return words[static_cast<size_t>(value)];
}

template <typename Enum, size_t N>
std::optional<Enum> enum_from_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Milliseconds of the advanced timing settings; each may be unset.
struct AdvancedTuning {
  std::optional<uint64_t> discovery_interval_ms;
  std::optional<uint64_t> punch_keepalive_ms;
  std::optional<uint64_t> punch_max_idle_ms;
  std::optional<uint64_t> session_health_interval_ms;
  std::optional<uint64_t> reconnect_backoff_min_ms;
  std::optional<uint64_t> reconnect_backoff_max_ms;
  std::optional<uint64_t> punch_retry_backoff_min_ms;
  std::optional<uint64_t> punch_retry_backoff_max_ms;
  std::optional<uint64_t> wake_probe_timeout_ms;
  std::optional<uint64_t> punch_timeout_ms;
  std::optional<uint64_t> reflexive_timeout_ms;
  friend bool operator==(const AdvancedTuning&, const AdvancedTuning&) = default;
};

// The eleven timing values in their fixed order, with their JSON and block keys.
struct AdvancedField {
  std::string_view json_key;
  std::string_view toml_key;
  std::optional<uint64_t> AdvancedTuning::*member;
};
extern const std::array<AdvancedField, 11> kAdvancedFields;

struct PeerSettings {
  std::string instance;
  std::string display_name;
  std::vector<std::string> rendezvous_endpoints;
  std::optional<std::string> rendezvous_dial_url;
  std::string mesh_name;
  uint64_t mesh_name_rev = 0;
  std::string overlay_cidr;
  LinkMode link_mode = LinkMode::Auto;
  std::vector<std::string> relay_endpoints;
  bool enable_tun = false;
  uint16_t mtu = 1400;
  AccessLevel shell_access = AccessLevel::Off;
  std::string shell_user;
  bool shell_allow_root = false;
  AccessLevel desktop_access = AccessLevel::Off;
  std::string export_root;
  AccessLevel files_access = AccessLevel::Off;
  AccessLevel files_write_access = AccessLevel::Off;
  bool export_nfs = false;
  bool nfs_strict_sync = false;
  std::vector<std::string> expose_ports;
  AccessLevel ports_access = AccessLevel::Off;
  int64_t tx_dup_small = 0;
  std::optional<CongestionControl> congestion;
  std::optional<CipherSuite> cipher;
  std::optional<uint64_t> quic_timeout_ms;
  std::optional<UdpMode> udp_mode;
  AdvancedTuning advanced;
  friend bool operator==(const PeerSettings&, const PeerSettings&) = default;
};

inline constexpr uint16_t kDefaultMtu = 1400;

PeerSettings default_peer_settings(std::string_view instance);

// Applies the access levels chosen at first join, in the order shell, Remote
// Desktop, files, file changes, ports.
void apply_first_join_levels(PeerSettings& settings, const std::array<AccessLevel, 5>& levels,
                             std::string_view export_folder);


}  // namespace corvanta::config
