/*
 * Turns a decoded reply envelope into a status value and renders its uptime as text. The decoder
 * first refuses an envelope that lacks a required field, then copies field by field, giving absent
 * optional ones a default or leaving them empty.
 */
#include "core/control/status_reply.hpp"

#include <cstdio>

namespace corvanta::control {
namespace {

bool desktop_host_live(const std::optional<json::Value>& host) {
  if (!host || !host->is_object()) return false;
  // A `live` that is missing or not a boolean counts as not live.
  const json::Value* live = host->find("live");
  return live && live->as_bool() == true;
}

}  // namespace

Expected<StatusReply, ControlError> decode_status_reply(const protocol::Envelope& e) {
  // This tests presence, not value: a `connected` of false passes. The plain dereferences below
  // rely on it, so a field newly dereferenced there must be tested here too.
  const bool complete = e.peer_id && e.display_name && e.rendezvous && e.rendezvous_endpoints && e.connected &&
                        e.uptime_ms && e.link_mode && e.privileged && e.tun && e.shell && e.files && e.nfs &&
                        e.web_services;
  if (!complete) return std::unexpected(ControlError::malformed_response());

  StatusReply s;
  s.peer_id = *e.peer_id;
  s.display_name = *e.display_name;
  // An empty mesh id is treated like an absent one, so a set `mesh_id` is never empty.
  if (e.mesh_id && !e.mesh_id->empty()) s.mesh_id = e.mesh_id;
  s.role = e.role;
  s.rendezvous = *e.rendezvous;
  s.rendezvous_endpoints = *e.rendezvous_endpoints;
  s.registration_refusal = e.registration_refusal;
  s.rendezvous_move = e.rendezvous_move;
  s.preferred_relays = e.preferred_relays.value_or(TextMap{});
  s.overlay_ip = e.overlay_ip;
  s.link_mode = *e.link_mode;
  s.connected = *e.connected;
  s.uptime_ms = *e.uptime_ms;

  s.privileged = *e.privileged;
  s.tun = *e.tun;
  s.tun_starting = e.tun_starting.value_or(false);
  s.tun_error = e.tun_error;
  s.elevated = e.elevated.value_or(false);
  s.always_admin = e.always_admin.value_or(false);

  s.shell = *e.shell;
  s.shell_error = e.shell_error;
  s.files = *e.files;
  s.nfs = *e.nfs;
  s.web_services = *e.web_services;
  s.port_access = e.port_access.value_or(std::vector<PortAccessWire>{});
  s.all_ports_access = wire_access_level(e.all_ports_access);
  if (e.access) s.access = wire_access_map(*e.access);

  s.desktop = e.desktop.value_or(false);
  s.desktop_control = e.desktop_control.value_or(false);
  s.desktop_hosting = e.desktop_hosting.value_or(false);
  s.desktop_screen_recording = e.desktop_screen_recording.value_or(false);
  s.desktop_accessibility = e.desktop_accessibility.value_or(false);
  s.desktop_viewer = e.desktop_viewer.value_or(false);
  s.desktop_virtual_display = VirtualDisplayState::from_word(e.desktop_virtual_display.value_or("off"));
  // An explicit false does not hide a live host object.
  s.desktop_live = e.desktop_live == true || desktop_host_live(e.desktop_host);

  s.members_fp = e.members_fp;
  // `removed` can hold another alternative than the removal record; that one is dropped without
  // failing the reply.
  if (e.removed) {
    if (const auto* record = std::get_if<MemberRemovalWire>(&*e.removed)) s.removed = *record;
  }
  return s;
}

std::string format_uptime(const StatusReply& status) {
  // Each unit is cut down, never rounded: 90,061,000 ms is 90,061 s, giving 1 second, 1 minute and
  // 25 % 24 = 1 hour, so "1d 01:01:01".
  const uint64_t ms = status.uptime_ms;
  const uint64_t seconds = (ms / 1000) % 60;
  const uint64_t minutes = ((ms / 1000) % 3600) / 60;
  const uint64_t hours = (ms / 3'600'000) % 24;
  char clock[64];
  std::snprintf(clock, sizeof clock, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds));
  // Hours wrap at 24, so from one full day on the day count must be put in front; 86,399,999 ms
  // still reads "23:59:59".
  if (ms < 86'400'000) return clock;
  return std::to_string(ms / 86'400'000) + "d " + clock;
}

}  // namespace corvanta::control
