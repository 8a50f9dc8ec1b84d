/*
 * Reads one control reply line into an Envelope. The line is parsed into a JSON document,
 * RecordFields is set over it with the key table, and each field is then fetched by key with the
 * check its type needs. The first failure ends the read, so a caller gets a whole Envelope or an
 * error, never a half-filled record. The key table, the struct's field order and
 * kEnvelopeFieldCount have to agree, because a reply may also come as an array read by position.
 */
#include "core/control/envelope.hpp"

#include <array>

#include "core/base/error.hpp"

namespace corvanta::control::protocol {
namespace {

// Here `kind` is element 0 of the array form and `shell_error` element 64, so moving or inserting
// a key shifts the meaning of what follows it. Too many keys would not compile, but too few would:
// the rest of the array would be filled with empty keys.
constexpr std::array<std::string_view, kEnvelopeFieldCount> kKeys = {
    "kind",
    "protocol_version",
    "message",
    "relay",
    "rendezvous_live",
    "peers",
    "peer_id",
    "display_name",
    "rendezvous",
    "rendezvous_endpoints",
    "overlay_ip",
    "connected",
    "uptime_ms",
    "link_mode",
    "privileged",
    "tun",
    "tun_starting",
    "shell",
    "files",
    "nfs",
    "desktop",
    "desktop_control",
    "desktop_hosting",
    "desktop_screen_recording",
    "desktop_accessibility",
    "desktop_virtual_display",
    "web_services",
    "registration_refusal",
    "desktop_viewer",
    "preferred_relays",
    "code",
    "uri",
    "expires_secs",
    "step",
    "approved",
    "reason",
    "mesh_id",
    "mesh_name",
    "role",
    "own_role",
    "owner",
    "members",
    "removed",
    "members_fp",
    "synced_with_rendezvous",
    "entries",
    "bytes",
    "limit_bytes",
    "rows",
    "reachable",
    "login",
    "uploaded",
    "warnings",
    "rendezvous_move",
    "access",
    "port_access",
    "all_ports_access",
    "restart_required",
    "ok",
    "elevated",
    "always_admin",
    "desktop_live",
    "desktop_host",
    "tun_error",
    "shell_error",
};

// A role that is not text fails the read, while an unknown word such as "boss" is kept and can be
// had back from word().
Decoded<std::optional<MemberRole>> role(const RecordFields& f, std::string_view key) {
  std::optional<std::string> word = TRY(f.text(key));
  if (!word) return std::nullopt;
  return MemberRole::from_word(*word);
}

// Takes a value of any JSON type, so it has no error to report and its callers need no TRY. The
// node is turned into a value because the Envelope outlives the document.
std::optional<json::Value> any_value(const RecordFields& f, std::string_view key) {
  std::optional<json::Node> value = f.get(key);
  if (!value) return std::nullopt;
  return value->to_value();
}

// Decodes a field holding one nested record. The return type is built from the value type of what
// `decode` returns, which keeps the two outcomes apart: an absent field is an empty optional, a
// malformed one an error.
template <class Decode>
auto single(const RecordFields& f, std::string_view key, Decode decode)
    -> Decoded<std::optional<typename std::invoke_result_t<Decode, json::Node>::value_type>> {
  std::optional<json::Node> value = f.get(key);
  if (!value) return std::nullopt;
  auto decoded = decode(*value);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return std::move(*decoded);
}

}  // namespace

// The document ends with this call, so no field of the Envelope may refer into it.
Decoded<Envelope> read_envelope(std::string_view line) {
  json::Document document;
  return read_envelope(line, document);
}

Decoded<Envelope> read_envelope(std::string_view line, json::Document& document) {
  TRY(parse_line_into(line, document));
  RecordFields f(kKeys, "reply", document);
  // Has to succeed before the first field is asked for.
  TRY(f.read());
  Envelope e;
  // Absent or null fails the read; an empty string passes.
  e.kind = TRY(f.required_text("kind"));
  // The bound makes the cast below lossless: 4294967295 is taken, while 4294967296 fails the whole
  // reply instead of wrapping to 0.
  if (auto version = TRY(f.unsigned_int("protocol_version", kMaxU32))) {
    e.protocol_version = static_cast<uint32_t>(*version);
  }
  e.message = TRY(f.text("message"));
  e.relay = TRY(f.text("relay"));
  e.rendezvous_live = TRY(f.boolean("rendezvous_live"));
  // One bad element fails the whole reply, not just that row: a peer with nothing but a
  // display_name is refused.
  e.peers = TRY(f.list_in_place("peers", read_peer_entry));
  e.peer_id = TRY(f.text("peer_id"));
  e.display_name = TRY(f.text("display_name"));
  e.rendezvous = TRY(f.text("rendezvous"));
  e.rendezvous_endpoints = TRY(f.text_list("rendezvous_endpoints"));
  e.overlay_ip = TRY(f.text("overlay_ip"));
  e.connected = TRY(f.boolean("connected"));
  e.uptime_ms = TRY(f.unsigned_int("uptime_ms", kMaxU64));
  e.link_mode = TRY(f.text("link_mode"));
  e.privileged = TRY(f.boolean("privileged"));
  e.tun = TRY(f.boolean("tun"));
  e.tun_starting = TRY(f.boolean("tun_starting"));
  e.shell = TRY(f.boolean("shell"));
  e.files = TRY(f.boolean("files"));
  e.nfs = TRY(f.boolean("nfs"));
  e.desktop = TRY(f.boolean("desktop"));
  e.desktop_control = TRY(f.boolean("desktop_control"));
  e.desktop_hosting = TRY(f.boolean("desktop_hosting"));
  e.desktop_screen_recording = TRY(f.boolean("desktop_screen_recording"));
  e.desktop_accessibility = TRY(f.boolean("desktop_accessibility"));
  e.desktop_virtual_display = TRY(f.text("desktop_virtual_display"));
  e.web_services = TRY(f.list("web_services", decode_web_service));
  e.registration_refusal = TRY(f.text("registration_refusal"));
  e.desktop_viewer = TRY(f.boolean("desktop_viewer"));
  // When a key repeats inside the map the later value wins: b=1, a=2, b=3 is read as a=2, b=3.
  e.preferred_relays = TRY(f.text_map("preferred_relays"));
  e.code = any_value(f, "code");
  e.uri = TRY(f.text("uri"));
  e.expires_secs = TRY(f.unsigned_int("expires_secs", kMaxU64));
  e.step = TRY(f.text("step"));
  e.approved = TRY(f.boolean("approved"));
  e.reason = TRY(f.text("reason"));
  e.mesh_id = TRY(f.text("mesh_id"));
  e.mesh_name = TRY(f.text("mesh_name"));
  e.role = TRY(role(f, "role"));
  e.own_role = TRY(role(f, "own_role"));
  e.owner = TRY(f.text("owner"));
  e.members = TRY(f.list_in_place("members", read_member_row));
  // An object with `by` and `at_ms` becomes the MemberRemovalWire alternative; a plain string is
  // refused.
  e.removed = TRY(single(f, "removed", decode_removed));
  e.members_fp = TRY(f.text("members_fp"));
  e.synced_with_rendezvous = TRY(f.boolean("synced_with_rendezvous"));
  e.entries = TRY(f.unsigned_int("entries", kMaxU64));
  e.bytes = TRY(f.unsigned_int("bytes", kMaxU64));
  e.limit_bytes = TRY(f.unsigned_int("limit_bytes", kMaxU64));
  e.rows = TRY(f.list("rows", decode_preview_row));
  e.reachable = TRY(f.boolean("reachable"));
  e.login = TRY(f.boolean("login"));
  e.uploaded = TRY(f.boolean("uploaded"));
  e.warnings = TRY(f.text_list("warnings"));
  e.rendezvous_move = TRY(single(f, "rendezvous_move", decode_rendezvous_move));
  e.access = TRY(f.text_map("access"));
  e.port_access = TRY(f.list("port_access", decode_port_access));
  e.all_ports_access = TRY(f.text("all_ports_access"));
  e.restart_required = TRY(f.boolean("restart_required"));
  e.ok = TRY(f.boolean("ok"));
  e.elevated = TRY(f.boolean("elevated"));
  e.always_admin = TRY(f.boolean("always_admin"));
  e.desktop_live = TRY(f.boolean("desktop_live"));
  e.desktop_host = any_value(f, "desktop_host");
  e.tun_error = TRY(f.text("tun_error"));
  // The last place of the array form, which is accepted only at its exact length: a new field
  // changes the struct, the key table and the count together.
  e.shell_error = TRY(f.text("shell_error"));
  return e;
}

}  // namespace corvanta::control::protocol
