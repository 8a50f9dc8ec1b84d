#pragma once
// The settings groups of config.toml keys, by which changes are recorded,
// merged and rewritten.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::config {

enum class ConfigKeyGroup : uint8_t {
  DisplayName,
  Rendezvous,
  MeshName,
  OverlayCidr,
  LinkMode,
  Relays,
  Tun,
  Mtu,
  Shell,
  DesktopAccess,
  Files,
  Exposure,
  TxDupSmall,
  Congestion,
  Cipher,
  QuicTimeout,
  UdpMode,
  Advanced,
  Password,
};

inline constexpr size_t kConfigKeyGroupCount = 19;

std::string_view config_key_group_name(ConfigKeyGroup group);

// The group of a key (exact text), none for keys outside every group.
std::optional<ConfigKeyGroup> config_key_group(std::string_view key);

// A set of groups, iterated in group-number order.
class ConfigKeyGroups {
 public:
  ConfigKeyGroups() = default;
  ConfigKeyGroups(std::initializer_list<ConfigKeyGroup> groups) {
    for (ConfigKeyGroup g : groups) insert(g);
  }
  void insert(ConfigKeyGroup group) { bits_.set(static_cast<size_t>(group)); }
  void erase(ConfigKeyGroup group) { bits_.reset(static_cast<size_t>(group)); }
  bool contains(ConfigKeyGroup group) const { return bits_.test(static_cast<size_t>(group)); }
  bool empty() const { return bits_.none(); }
  size_t size() const { return bits_.count(); }
  template <typename F>
  void for_each(F f) const {
    for (size_t i = 0; i < kConfigKeyGroupCount; ++i) {
      if (bits_.test(i)) f(static_cast<ConfigKeyGroup>(i));
    }
  }
  friend bool operator==(const ConfigKeyGroups&, const ConfigKeyGroups&) = default;

 private:
  std::bitset<kConfigKeyGroupCount> bits_;
};

// "{DisplayName, Mtu}".
std::string format_group_list(const ConfigKeyGroups& groups);

}  // namespace corvanta::config
