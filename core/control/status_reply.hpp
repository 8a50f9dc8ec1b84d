#pragma once
// The typed answer to `status`: what the daemon reports about itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/expected.hpp"
#include "core/control/control_error.hpp"
#include "core/control/envelope.hpp"
#include "core/control/wire_rows.hpp"

namespace corvanta::control {

struct VirtualDisplayWords {
  enum class Kind { Off, On, Waiting, Unavailable, Other };
  static constexpr std::array<std::string_view, 4> kWords = {"off", "on", "waiting", "unavailable"};
};
using VirtualDisplayState = OpenWord<VirtualDisplayWords>;

struct StatusReply {
  // Identity and rendezvous.
  std::string peer_id;
  std::string display_name;
  std::optional<std::string> mesh_id;  // never empty when present
  std::optional<MemberRole> role;
  std::string rendezvous;
  std::vector<std::string> rendezvous_endpoints;
  std::optional<std::string> registration_refusal;
  std::optional<RendezvousMoveWire> rendezvous_move;
  TextMap preferred_relays;
  std::optional<std::string> overlay_ip;
  std::string link_mode;
  bool connected = false;
  uint64_t uptime_ms = 0;

  // Daemon and TUN device.
  bool privileged = false;
  bool tun = false;
  bool tun_starting = false;
  std::optional<std::string> tun_error;
  bool elevated = false;
  bool always_admin = false;

  // Sharing.
  bool shell = false;
  std::optional<std::string> shell_error;
  bool files = false;
  bool nfs = false;
  std::vector<WebServiceWire> web_services;
  std::vector<PortAccessWire> port_access;
  std::optional<AccessLevel> all_ports_access;
  AccessMap access;

  // Remote Desktop.
  bool desktop = false;
  bool desktop_control = false;
  bool desktop_hosting = false;
  bool desktop_screen_recording = false;
  bool desktop_accessibility = false;
  bool desktop_viewer = false;
  VirtualDisplayState desktop_virtual_display{VirtualDisplayState::Kind::Off};
  bool desktop_live = false;

  // Membership.
  std::optional<std::string> members_fp;
  std::optional<MemberRemovalWire> removed;

  friend bool operator==(const StatusReply&, const StatusReply&) = default;
};

// Fails with "malformed response" when a required field is missing.
Expected<StatusReply, ControlError> decode_status_reply(const protocol::Envelope& envelope);

// "hh:mm:ss", or "<days>d hh:mm:ss" from one day on.
std::string format_uptime(const StatusReply& status);

}  // namespace corvanta::control
