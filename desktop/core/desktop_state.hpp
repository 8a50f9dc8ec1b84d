#pragma once
// Whatever keeps a remote desktop from being shown or controlled, as one
// value, and the texts and actions the viewer shows for it. Texts take the
// host's display name for "{}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/connect_controller.hpp"

namespace corvanta::desktop {

enum class DesktopStateKind : uint8_t {
  Connecting = 0,
  Reconnecting = 1,
  Disconnected = 2,
  MeshStopped = 3,
  MeshNotRunning = 4,
  WaitingForMesh = 5,
  DaemonRestartNeeded = 6,
  PeerOffline = 7,
  NotShared = 8,
  WaitingForDirectLink = 9,
  ThisDevice = 10,
  OpenFailed = 11,
  HostBusy = 12,
  Ended = 13,
  ScreenPermission = 14,
  HostNotReady = 15,
  Consent = 16,
  HostNotReadyUnknown = 17,
  NoDisplay = 18,
  ScreenHidden = 19,
  ViewOnly = 20,
};

struct DesktopState {
  DesktopStateKind kind = DesktopStateKind::Connecting;
  // Reconnecting and Ended: end reason; WaitingForDirectLink, OpenFailed,
  // HostBusy: code; ScreenPermission: flags; Consent: consent state;
  // ScreenHidden: why. A state made from an availability code keeps it here.
  uint8_t code = 0;
  uint64_t value = 0;                 // Reconnecting, carried from the phase
  bool ask = false;                   // Consent: the viewer may ask again
  std::vector<uint8_t> requirements;  // HostNotReady: never empty
  friend bool operator==(const DesktopState&, const DesktopState&) = default;
};

// Actions a state offers.
enum class DesktopAction : uint8_t {
  TryAgain = 0,
  TakeOver = 1,
  StartMesh = 2,
  RestartMesh = 3,
  AskAgain = 4,
  OpenScreenSettings = 5,
};

// The host's latest desktop report, as kept for the host.
struct HostDesktopReport {
  enum class Kind : uint8_t { Starting = 0, HostingStatus = 1, NoDisplay = 2, ScreenHidden = 3, Streaming = 4 };
  Kind kind = Kind::Starting;
  uint8_t flags = 0;  // hosting status: bit 6, the viewer may ask the host
  uint16_t blocker_mask = 0;
  uint8_t hosting_state = 0;
  uint8_t consent_state = 0;
  uint8_t permission_state = 0;
  uint8_t why = 0;  // screen hidden: 0..6
  uint8_t view_only = 0;
  uint8_t picture_ready = 0;
  friend bool operator==(const HostDesktopReport&, const HostDesktopReport&) = default;
};

std::string desktop_state_title(const DesktopState& state, std::string_view name);
// Empty when the state has no message.
std::string desktop_state_message(const DesktopState& state, std::string_view name);
// One line per requirement of HostNotReady; empty for every other state.
std::vector<std::string> desktop_state_detail(const DesktopState& state, std::string_view name);
std::vector<DesktopAction> desktop_state_actions(const DesktopState& state);
// Every state but ViewOnly is shown as the viewer's status card.
bool desktop_state_is_blocking(const DesktopState& state);

std::string end_reason_title(uint8_t reason, std::string_view name);
std::string end_reason_message(uint8_t reason, std::string_view name);

std::string host_requirement_text(uint8_t code, std::string_view name);
// Codes 0..8 of the mask's bits, then 9 for any higher bit; "checking" only
// when it is the sole blocker.
std::vector<uint8_t> host_requirement_codes(uint16_t mask);

std::optional<DesktopState> desktop_state_from_phase(const ConnectPhase& phase, const HostDesktopReport& report);
std::optional<DesktopState> desktop_state_from_report(const HostDesktopReport& report);

}  // namespace corvanta::desktop
