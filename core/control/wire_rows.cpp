/*
 * Decodes the record shapes of control replies from JSON nodes into typed rows. Each record
 * decoder hands its key table to a RecordFields, calls read() before asking for fields, then
 * fetches them by name; TRY passes the first failure to the caller. Absent optional fields either
 * take a default such as false, 0 or Member, or stay nullopt where the row keeps the difference.
 * Access level words are the lenient part: an unknown one is treated as no level instead of an
 * error.
 */
#include "core/control/wire_rows.hpp"

#include <array>

#include "core/base/error.hpp"

namespace corvanta::control {
namespace {

template <size_t N>
using Keys = std::array<std::string_view, N>;

// The array sizes are written by hand: a key too many fails to compile, but a key too few leaves
// an empty name at the end.
constexpr Keys<12> kPeerKeys = {"peer_id",  "display_name", "overlay_ip",  "online", "link",     "rtt_ms",
                                "in_bytes", "out_bytes",    "device_type", "role",   "added_by", "access"};
constexpr Keys<5> kWebServiceKeys = {"name", "port", "path", "tls", "level"};
constexpr Keys<2> kPortAccessKeys = {"port", "level"};
constexpr Keys<9> kMemberKeys = {"peer_id", "name",   "role",       "added_by", "added_ms",
                                 "online",  "synced", "granted_by", "adders"};
constexpr Keys<8> kPreviewKeys = {"peer_id", "name", "role", "added_by", "depth", "online", "removable", "reason"};
constexpr Keys<4> kRemovedRowKeys = {"peer_id", "name", "by", "at_ms"};
constexpr Keys<2> kRemovalKeys = {"by", "at_ms"};
constexpr Keys<4> kRendezvousMoveKeys = {"entry", "endpoints", "state", "detail"};

Decoded<std::optional<MemberRole>> role_field(const RecordFields& fields) {
  std::optional<std::string_view> word = TRY(fields.text_view("role"));
  if (!word) return std::nullopt;
  return MemberRole::from_word(*word);
}

// An absent level and a word that access_level_from_word does not know both come out as nullopt.
Decoded<std::optional<AccessLevel>> level_field(const RecordFields& fields) {
  std::optional<std::string_view> word = TRY(fields.text_view("level"));
  return wire_access_level(word);
}

}  // namespace

// Texts go straight from the document into the row, and words become values
// from views of it: a large peer list costs no allocation per field beyond
// the texts the row keeps.
Decoded<void> read_peer_entry(json::Node value, PeerEntryWire& row) {
  // Fills the row in place. `link` and `rtt_ms` are written only when present, so the row should
  // start fresh; after a failure it may be left partly filled.
  RecordFields f(kPeerKeys, "peer", value);
  TRY(f.read());
  TRY(f.required_text_into("peer_id", row.peer_id));
  TRY(f.text_into("display_name", row.display_name));
  TRY(f.optional_text_into("overlay_ip", row.overlay_ip));
  row.online = TRY(f.boolean("online")).value_or(false);
  if (auto link = TRY(f.text_view("link"))) row.link = LinkKind::from_word(*link);
  // The limit given to unsigned_int matches the field's width, so the narrowing cast loses
  // nothing.
  if (auto rtt = TRY(f.unsigned_int("rtt_ms", kMaxU32))) row.rtt_ms = static_cast<uint32_t>(*rtt);
  row.in_bytes = TRY(f.unsigned_int("in_bytes", kMaxU64)).value_or(0);
  row.out_bytes = TRY(f.unsigned_int("out_bytes", kMaxU64)).value_or(0);
  TRY(f.text_into("device_type", row.device_type));
  // Stays nullopt when the role is absent, unlike member and preview rows, which fall back to
  // Member.
  row.role = TRY(role_field(f));
  TRY(f.optional_text_into("added_by", row.added_by));
  row.access = TRY(f.text_map("access"));
  return {};
}

Decoded<PeerEntryWire> decode_peer_entry(json::Node value) {
  PeerEntryWire row;
  TRY(read_peer_entry(value, row));
  return row;
}

Decoded<WebServiceWire> decode_web_service(json::Node value) {
  RecordFields f(kWebServiceKeys, "web service", value);
  TRY(f.read());
  WebServiceWire row;
  row.name = TRY(f.text("name")).value_or("");
  row.port = static_cast<uint16_t>(TRY(f.required_unsigned("port", kMaxU16)));
  row.path = TRY(f.text("path")).value_or("");
  row.tls = TRY(f.boolean("tls")).value_or(false);
  row.level = TRY(level_field(f));
  return row;
}

Decoded<PortAccessWire> decode_port_access(json::Node value) {
  RecordFields f(kPortAccessKeys, "port access", value);
  TRY(f.read());
  PortAccessWire row;
  row.port = static_cast<uint16_t>(TRY(f.required_unsigned("port", kMaxU16)));
  row.level = TRY(level_field(f));
  return row;
}

Decoded<void> read_member_row(json::Node value, MemberRowWire& row) {
  RecordFields f(kMemberKeys, "member", value);
  TRY(f.read());
  TRY(f.required_text_into("peer_id", row.peer_id));
  TRY(f.text_into("name", row.name));
  row.role = TRY(role_field(f)).value_or(MemberRole::Kind::Member);
  TRY(f.text_into("added_by", row.added_by));
  row.added_ms = TRY(f.unsigned_int("added_ms", kMaxU64)).value_or(0);
  row.online = TRY(f.boolean("online")).value_or(false);
  // Kept optional, so a row that says nothing about syncing differs from one that says false.
  row.synced = TRY(f.boolean("synced"));
  // Both lists use the required form, while decode_rendezvous_move lets its endpoints default to
  // an empty list.
  row.granted_by = TRY(f.required_text_list("granted_by"));
  row.adders = TRY(f.required_text_list("adders"));
  return {};
}

Decoded<MemberRowWire> decode_member_row(json::Node value) {
  MemberRowWire row;
  TRY(read_member_row(value, row));
  return row;
}

Decoded<PreviewRowWire> decode_preview_row(json::Node value) {
  RecordFields f(kPreviewKeys, "preview row", value);
  TRY(f.read());
  PreviewRowWire row;
  row.peer_id = TRY(f.required_text("peer_id"));
  row.name = TRY(f.text("name")).value_or("");
  row.role = TRY(role_field(f)).value_or(MemberRole::Kind::Member);
  row.added_by = TRY(f.text("added_by")).value_or("");
  row.depth = static_cast<uint32_t>(TRY(f.unsigned_int("depth", kMaxU32)).value_or(0));
  row.online = TRY(f.boolean("online")).value_or(false);
  row.removable = TRY(f.boolean("removable")).value_or(false);
  row.reason = TRY(f.text("reason"));
  return row;
}

Decoded<RemovedRowWire> decode_removed_row(json::Node value) {
  RecordFields f(kRemovedRowKeys, "removed row", value);
  TRY(f.read());
  RemovedRowWire row;
  row.peer_id = TRY(f.required_text("peer_id"));
  row.name = TRY(f.text("name")).value_or("");
  row.by = TRY(f.text("by")).value_or("");
  row.at_ms = TRY(f.unsigned_int("at_ms", kMaxU64)).value_or(0);
  return row;
}

// Both fields have defaults, so an object with neither key still gives a record, with `at_ms` 0.
Decoded<MemberRemovalWire> decode_member_removal(json::Node value) {
  RecordFields f(kRemovalKeys, "removal record", value);
  TRY(f.read());
  MemberRemovalWire record;
  record.by = TRY(f.text("by")).value_or("");
  record.at_ms = TRY(f.unsigned_int("at_ms", kMaxU64)).value_or(0);
  return record;
}

// Accepts two shapes: an array of removed rows or a single removal record. An empty array gives an
// empty list of rows.
Decoded<Removed> decode_removed(json::Node value) {
  if (value.is_array()) {
    std::vector<RemovedRowWire> rows;
    rows.reserve(value.size());
    bool all_rows = true;
    for (json::Node item : value.items()) {
      auto row = decode_removed_row(item);
      if (!row) {
        // One bad row rejects the whole array: if the second of three fails, the first is
        // discarded and the third is not looked at.
        all_rows = false;
        break;
      }
      rows.push_back(std::move(*row));
    }
    if (all_rows) return Removed(std::move(rows));
  }
  auto record = decode_member_removal(value);
  // This one message stands for both attempts; the specific error of a row or of the record is
  // dropped.
  if (!record) return std::unexpected(DecodeError{"removed: neither removed rows nor a removal record"});
  return Removed(std::move(*record));
}

Decoded<RendezvousMoveWire> decode_rendezvous_move(json::Node value) {
  RecordFields f(kRendezvousMoveKeys, "rendezvous move", value);
  TRY(f.read());
  RendezvousMoveWire move;
  move.entry = TRY(f.text("entry")).value_or("");
  move.endpoints = TRY(f.text_list("endpoints")).value_or(std::vector<std::string>{});
  move.state = TRY(f.text("state")).value_or("");
  move.detail = TRY(f.text("detail"));
  return move;
}


std::optional<AccessLevel> wire_access_level(std::optional<std::string_view> word) {
  if (!word) return std::nullopt;
  return access_level_from_word(*word);
}

std::optional<std::pair<std::string, AccessLevel>> wire_access_entry(std::string_view key, std::string_view word) {
  std::optional<AccessLevel> level = access_level_from_word(word);
  if (!level) return std::nullopt;
  return std::pair{std::string(key), *level};
}

// Entries with unknown level words are left out and the rest kept:
// {"shell":"owner","files":"everyone"} yields just "shell" at Owner. The result can therefore be
// smaller than the input, and a caller cannot tell a dropped key from an absent one.
AccessMap wire_access_map(const TextMap& words) {
  AccessMap levels;
  for (const auto& [key, word] : words) {
    if (auto entry = wire_access_entry(key, word)) levels.insert(std::move(*entry));
  }
  return levels;
}

}  // namespace corvanta::control
