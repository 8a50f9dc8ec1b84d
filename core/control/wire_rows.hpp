#pragma once
// The nested records of control replies, read leniently and typed strictly:
// unknown keys and words never fail a row, wrong types and missing required
// fields do.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/control/open_word.hpp"
#include "core/control/record_fields.hpp"
#include "core/rules/access_level.hpp"

namespace corvanta::control {

// Category key to access level.
using AccessMap = std::map<std::string, AccessLevel>;

struct PeerEntryWire {
  std::string peer_id;
  std::string display_name;
  std::optional<std::string> overlay_ip;
  bool online = false;
  LinkKind link{LinkKind::Kind::None};
  std::optional<uint32_t> rtt_ms;
  uint64_t in_bytes = 0;
  uint64_t out_bytes = 0;
  std::string device_type;
  std::optional<MemberRole> role;
  std::optional<std::string> added_by;
  std::optional<TextMap> access;  // level words as received
  friend bool operator==(const PeerEntryWire&, const PeerEntryWire&) = default;
};

struct WebServiceWire {
  std::string name;
  uint16_t port = 0;
  std::string path;
  bool tls = false;
  std::optional<AccessLevel> level;
  friend bool operator==(const WebServiceWire&, const WebServiceWire&) = default;
};

struct PortAccessWire {
  uint16_t port = 0;
  std::optional<AccessLevel> level;
  friend bool operator==(const PortAccessWire&, const PortAccessWire&) = default;
};

struct MemberRowWire {
  std::string peer_id;
  std::string name;
  MemberRole role{MemberRole::Kind::Member};
  std::string added_by;
  uint64_t added_ms = 0;
  bool online = false;
  std::optional<bool> synced;
  std::vector<std::string> granted_by;
  std::vector<std::string> adders;
  friend bool operator==(const MemberRowWire&, const MemberRowWire&) = default;
};

struct PreviewRowWire {
  std::string peer_id;
  std::string name;
  MemberRole role{MemberRole::Kind::Member};
  std::string added_by;
  uint32_t depth = 0;
  bool online = false;
  bool removable = false;
  std::optional<std::string> reason;
  friend bool operator==(const PreviewRowWire&, const PreviewRowWire&) = default;
};

struct RemovedRowWire {
  std::string peer_id;
  std::string name;
  std::string by;
  uint64_t at_ms = 0;
  friend bool operator==(const RemovedRowWire&, const RemovedRowWire&) = default;
};

struct MemberRemovalWire {
  std::string by;
  uint64_t at_ms = 0;
  friend bool operator==(const MemberRemovalWire&, const MemberRemovalWire&) = default;
};

// The `removed` field: removed member rows, or one removal record.
using Removed = std::variant<std::vector<RemovedRowWire>, MemberRemovalWire>;

struct RendezvousMoveWire {
  std::string entry;
  std::vector<std::string> endpoints;
  std::string state;
  std::optional<std::string> detail;
  friend bool operator==(const RendezvousMoveWire&, const RendezvousMoveWire&) = default;
};

Decoded<PeerEntryWire> decode_peer_entry(json::Node value);
// The same, filling a default row in place (for long lists).
Decoded<void> read_peer_entry(json::Node value, PeerEntryWire& row);
Decoded<WebServiceWire> decode_web_service(json::Node value);
Decoded<PortAccessWire> decode_port_access(json::Node value);
Decoded<MemberRowWire> decode_member_row(json::Node value);
Decoded<void> read_member_row(json::Node value, MemberRowWire& row);
Decoded<PreviewRowWire> decode_preview_row(json::Node value);
Decoded<RemovedRowWire> decode_removed_row(json::Node value);
Decoded<MemberRemovalWire> decode_member_removal(json::Node value);
// The row list is tried first, then the removal record.
Decoded<Removed> decode_removed(json::Node value);
Decoded<RendezvousMoveWire> decode_rendezvous_move(json::Node value);

// One of the four level words gives its level; anything else gives none.
std::optional<AccessLevel> wire_access_level(std::optional<std::string_view> word);
// The entry with its level, or nothing when the word is not a level word.
std::optional<std::pair<std::string, AccessLevel>> wire_access_entry(std::string_view key, std::string_view word);
// Every entry through `wire_access_entry`, keeping those that survive.
AccessMap wire_access_map(const TextMap& words);

}  // namespace corvanta::control
