#pragma once
// The [[peer]] block form of PeerSettings: lenient reading of a block and its
// legacy web-service tables, and the block's identity fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/secret.hpp"
#include "core/config/peer_settings.hpp"
#include "core/config/toml_value.hpp"
#include "core/rules/expose_ports.hpp"

namespace corvanta::config {

struct BlockIdentity {
  std::vector<std::string> rendezvous_endpoints;
  SecretString password;
  std::string mesh_id;
  std::string display_name;
  std::string mesh_name;
  uint64_t mesh_name_rev = 0;
  bool has_mesh_key = false;
  friend bool operator==(const BlockIdentity&, const BlockIdentity&) = default;
};

using BlockValueMap = std::unordered_map<std::string, std::string>;

// Key to decoded value; the last of a repeated key wins.
BlockValueMap block_value_map(const std::vector<TomlEntry>& entries);

PeerSettings parse_peer_block(std::string_view block, const std::vector<std::string>& web_service_tables,
                              std::string_view instance);
BlockIdentity read_block_identity(std::string_view block);
std::optional<BlockIdentity> find_peer_block(std::string_view text, std::string_view instance);

std::vector<std::string> read_rendezvous_endpoints(const BlockValueMap& values);
AccessLevel config_access_level(const BlockValueMap& values, std::string_view key);
std::optional<uint16_t> parse_config_u16(std::string_view text);

std::optional<rules::WebServiceEntry> read_legacy_web_service(std::string_view table);
std::vector<std::string> convert_legacy_web_services(const std::vector<std::string>& tables);

}  // namespace corvanta::config
