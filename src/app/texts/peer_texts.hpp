#pragma once
// The peer list's and the peer detail's texts, worded on the workflow thread
// from the daemon's record of a peer: the pages only pick among them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/open_word.hpp"
#include "core/control/wire_rows.hpp"
#include "desktop/core/host_access.hpp"

namespace corvanta::app::texts {

using Role = control::MemberRole;
// Files 0, File changes 1, Shell 2, Remote Desktop 3, Ports 4: the order the
// texts name them in, not the order of the sharing settings.
using SharedService = desktop::ServiceCode;

// What the peer's "Desktop" button shows: `allowed` shows it, `available`
// enables it, `notice` says why it cannot be used.
struct PeerDesktopState {
  std::optional<std::string> notice;
  bool allowed = false;
  bool available = false;
  friend bool operator==(const PeerDesktopState&, const PeerDesktopState&) = default;
};

// One peer ready for display.
struct PeerRow {
  std::string peer_id;
  std::string name;  // never empty
  std::string device_type;
  std::string role_text;
  std::string overlay_ip;
  std::string presence_text;
  std::string link_text;
  std::string latency_text;
  std::vector<std::string> services;  // "Files", "Shell", "Ports" the peer offers this device
  std::string added_by;               // a peer id, or empty
  PeerDesktopState desktop;
  bool online = false;
  friend bool operator==(const PeerRow&, const PeerRow&) = default;
};

// `presence_unknown`: the mesh's daemon is not connected to the rendezvous
// service, so an offline peer may merely be unseen. `daemon_desktop`: 0 no
// status yet, 1 the daemon cannot open desktop sessions, 2 it can.
PeerRow peer_row_texts(const control::PeerEntryWire& peer, bool presence_unknown, uint8_t daemon_desktop,
                       const std::optional<Role>& own_role);
// The same with the name and the role another source gives the peer (its
// member row), without a copy of the peer's record.
PeerRow peer_row_texts(const control::PeerEntryWire& peer, std::string_view display_name,
                       const std::optional<Role>& role, bool presence_unknown, uint8_t daemon_desktop,
                       const std::optional<Role>& own_role);

PeerDesktopState peer_desktop_state(const control::PeerEntryWire& peer, uint8_t daemon_desktop,
                                    const std::optional<Role>& own_role);

// A text of more than head + tail + 1 characters (Unicode scalar values; an
// ill-formed byte sequence counts as one) becomes its first `head`, "…" and
// its last `tail`; a shorter one is returned unchanged.
std::string shorten_middle(std::string_view text, size_t head, size_t tail);

// shorten_middle's text when `fits` takes it; else the text cut once in the
// middle to the most characters that fit, kept in the ratio of `head` to
// `tail` and at least one on each side. `fits` must grow no more willing
// as the text grows.
std::string shorten_middle_to_fit(std::string_view text, size_t head, size_t tail,
                                  const std::function<bool(std::string_view)>& fits);

// "Owner", "Admin", "Member"; "Unknown role" for any other word or none.
std::string role_text(const std::optional<Role>& role);

}  // namespace corvanta::app::texts
