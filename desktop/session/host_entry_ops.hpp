#pragma once
// The engine's small operations on one host entry: the owner's delayed
// events, the host's viewer settings and the status card's actions. Main
// thread only, with the owner borrowed by the caller.

#include <cstdint>
#include <string_view>

#include "desktop/core/host_key.hpp"
#include "desktop/core/viewer_settings.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {

// Status-card actions.
namespace host_action {
inline constexpr uint8_t kTryAgain = 0;
inline constexpr uint8_t kTakeOver = 1;
inline constexpr uint8_t kStartMesh = 2;
inline constexpr uint8_t kRestartMesh = 3;
inline constexpr uint8_t kAskAgain = 4;
inline constexpr uint8_t kOpenScreenRecording = 5;
}  // namespace host_action

// The owner's delayed-event handler; false only when the host has no entry.
bool viewer_event_apply(ViewerOwner& owner, const HostKey& host, uint64_t kind, uint64_t data);

// Stores the host's settings; only quality, sound and the cursor restart a
// running stream (a first store only once the start record went out). False
// only when the host has no entry.
bool apply_host_settings(ViewerOwner& owner, const HostKey& host, const ViewerSettings& settings);

// False only when the host has no entry.
bool run_host_action(ViewerOwner& owner, const HostKey& host, uint8_t code);

// The host's "Mute Sound" flag; false without an entry.
bool host_entry_muted(ViewerOwner& owner, const HostKey& host);
// False without an entry.
bool set_host_entry_muted(ViewerOwner& owner, const HostKey& host, bool muted);

// Selects one of the host's listed displays on the stream and its transport;
// a live stream starts again on it. False without an entry or for a display
// the host does not list.
bool select_host_display(ViewerOwner& owner, const HostKey& host, uint32_t display_id);

HostKey text_pair(std::string_view mesh_id, std::string_view peer_id);

}  // namespace corvanta::viewer
