#pragma once
// The one record every control reply line is read into. Only `kind` is
// required; every other field is absent unless the reply carried it (a JSON
// null counts as absent). What a kind makes of these fields is the typed
// reply's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/control/record_fields.hpp"
#include "core/control/wire_rows.hpp"

namespace corvanta::control::protocol {

// Field order is the order of the reply's array form.
struct Envelope {
  std::string kind;
  std::optional<uint32_t> protocol_version;
  std::optional<std::string> message;
  std::optional<std::string> relay;
  std::optional<bool> rendezvous_live;
  std::optional<std::vector<PeerEntryWire>> peers;
  std::optional<std::string> peer_id;
  std::optional<std::string> display_name;
  std::optional<std::string> rendezvous;
  std::optional<std::vector<std::string>> rendezvous_endpoints;
  std::optional<std::string> overlay_ip;
  std::optional<bool> connected;
  std::optional<uint64_t> uptime_ms;
  std::optional<std::string> link_mode;
  std::optional<bool> privileged;
  std::optional<bool> tun;
  std::optional<bool> tun_starting;
  std::optional<bool> shell;
  std::optional<bool> files;
  std::optional<bool> nfs;
  std::optional<bool> desktop;
  std::optional<bool> desktop_control;
  std::optional<bool> desktop_hosting;
  std::optional<bool> desktop_screen_recording;
  std::optional<bool> desktop_accessibility;
  std::optional<std::string> desktop_virtual_display;
  std::optional<std::vector<WebServiceWire>> web_services;
  std::optional<std::string> registration_refusal;
  std::optional<bool> desktop_viewer;
  std::optional<TextMap> preferred_relays;
  std::optional<json::Value> code;
  std::optional<std::string> uri;
  std::optional<uint64_t> expires_secs;
  std::optional<std::string> step;
  std::optional<bool> approved;
  std::optional<std::string> reason;
  std::optional<std::string> mesh_id;
  std::optional<std::string> mesh_name;
  std::optional<MemberRole> role;
  std::optional<MemberRole> own_role;
  std::optional<std::string> owner;
  std::optional<std::vector<MemberRowWire>> members;
  std::optional<Removed> removed;
  std::optional<std::string> members_fp;
  std::optional<bool> synced_with_rendezvous;
  std::optional<uint64_t> entries;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> limit_bytes;
  std::optional<std::vector<PreviewRowWire>> rows;
  std::optional<bool> reachable;
  std::optional<bool> login;
  std::optional<bool> uploaded;
  std::optional<std::vector<std::string>> warnings;
  std::optional<RendezvousMoveWire> rendezvous_move;
  std::optional<TextMap> access;
  std::optional<std::vector<PortAccessWire>> port_access;
  std::optional<std::string> all_ports_access;
  std::optional<bool> restart_required;
  std::optional<bool> ok;
  std::optional<bool> elevated;
  std::optional<bool> always_admin;
  std::optional<bool> desktop_live;
  std::optional<json::Value> desktop_host;
  std::optional<std::string> tun_error;
  std::optional<std::string> shell_error;
};

inline constexpr size_t kEnvelopeFieldCount = 65;

// Reads one reply line (its line feed may be included).
Decoded<Envelope> read_envelope(std::string_view line);
// The same, parsing into `scratch` (whose room is reused and whose content is of no use after).
Decoded<Envelope> read_envelope(std::string_view line, json::Document& scratch);

}  // namespace corvanta::control::protocol
