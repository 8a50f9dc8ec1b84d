/*
 * Turns a connect phase and the host's latest report into at most one DesktopState, and that state
 * into a title, a message, detail lines and actions. desktop_state_from_phase settles availability
 * codes, retries and failures itself and hands a live phase to desktop_state_from_report. The text
 * functions pick a template by kind and code, and fill_name puts the host's name in as the last
 * step. Nothing is remembered between calls. The code byte changes meaning with the kind, so kind
 * has to be checked before code is read.
 */
#include "desktop/core/desktop_state.hpp"

#include <array>

#include "core/base/fill_name.hpp"
#include "core/control/device_message.hpp"

namespace corvanta::desktop {

namespace {

using K = DesktopStateKind;

struct EndReasonText {
  std::string_view title;
  std::string_view message;
};

// Indexed by end reason, so row order is part of the contract: reason 2 reads the "is busy" row. A
// list with too few rows would still compile and leave empty texts at the end.
constexpr std::array<EndReasonText, end_reason::kLastReason + 1> kEndReasons = {{
    {"Session Ended", "The session ended unexpectedly and was closed for safety."},
    {"Connection Lost", "The connection to {} dropped."},
    {"{} is busy", "{} is still setting up another session. Try again in a moment."},
    {"Not Available", "The corvanta build on {} can’t share its screen."},
    {"Setup Needed", "Remote Desktop is off on {}, or this device’s role is below its Remote Desktop level."},
    {"Not Allowed", "{} declined the connection."},
    {"Incompatible Versions",
     "The session was closed for safety. If it keeps happening, update corvanta on {} and on this PC."},
    {"Input Rejected", "{} rejected input from this PC and closed the session for safety."},
    {"Permission Revoked", "Screen Recording was turned off on {}. Re-enable it there."},
    {"Display Unavailable", "The display being shared went away."},
    {"Encoder Stopped", "The host’s video encoder failed."},
    {"Restart Needed", "Restart corvanta on {}."},
    {"View only", "{} doesn’t allow control right now."},
    {"No Common Video Format", "{} can’t encode a video format this PC can decode."},
    {"Session Taken Over", "Another device took over the screen of {}."},
}};

// Indexed by requirement code, which for 0 to 8 is also the bit number in the host's blocker mask.
// Moving a row changes which blocker it describes; row 9 is the catch-all.
constexpr std::array<std::string_view, 10> kRequirements = {
    "Install the corvanta desktop build on {}.",
    "Run corvanta as your desktop user on {}, rather than as root.",
    "Log in to a graphical desktop on {}.",
    "Install xdg-desktop-portal and your desktop’s portal backend on {}. If they are installed but not answering, "
    "log out and back in.",
    "Install PipeWire on {}.",
    "Install a VA driver or OpenH264 on {}.",
    "Checking {}…",
    "Log in to the desktop on {}, or add your user to the render group, sign in again and restart corvanta.",
    "On {}, unlock the desktop or log out and back in to refresh the session.",
    "{} isn’t ready for Remote Desktop yet.",
};

// Indexed by the why byte of a hidden-screen report; the array size follows kLastGenerationCode,
// so a new code needs its row added here in the same position.
constexpr std::array<std::string_view, kLastGenerationCode + 1> kHiddenScreen = {
    "The picture returns when {} shows its screen again.",
    "{} is locked.",
    "Another user is signed in on {}.",
    "{} has no desktop session right now.",
    "Screen Recording was turned off on {}.",
    "{} is asleep.",
    "{} is showing a Windows security prompt. Answer it at the PC to continue.",
};

constexpr std::string_view kNotReady = "{} isn’t ready for Remote Desktop yet.";
// The same wording as row 4 of kEndReasons, for a screen found to be unshared before any session
// exists; keep the two in step.
constexpr std::string_view kNotSharedMessage =
    "Remote Desktop is off on {}, or this device’s role is below its Remote Desktop level.";
constexpr uint8_t kRequirementChecking = 6;
// Doubles as the count of blocker bits that have their own text: host_requirement_codes loops over
// bits 0 to 8 and folds the rest into this code.
constexpr uint8_t kRequirementOther = 9;
// Tested against the report's flags, either directly or through the code of a ScreenPermission
// state, which holds a copy of them.
constexpr uint8_t kMayAskFlag = 0x40;
constexpr uint8_t kConsentAwaitingApproval = 2;

// Bytes beyond a table come from a newer host; they read as the table's catch-all entry.
const EndReasonText& end_reason_text(uint8_t reason) {
  return kEndReasons[reason < kEndReasons.size() ? reason : uint8_t{end_reason::Unexpected}];
}

// While retrying, a reason reads differently from its end text: reason 13 says another format is
// being tried instead of that none is shared. Reasons without a case, such as 1, read as a dropped
// connection.
std::string_view reconnect_message(uint8_t reason) {
  switch (reason) {
    case end_reason::HostBusy: return "Waiting for {} to release the previous session.";
    case end_reason::DisplayUnavailable: return "The shared display on {} changed.";
    case end_reason::EncoderStopped: return "The video encoder on {} stopped.";
    case end_reason::NoCommonVideoFormat: return "Trying another video format.";
    default: return "The connection to {} dropped.";
  }
}

// Returns an unfilled template. The switch has no default, so a compiler that checks enum switches
// can point out a new kind that has no title.
std::string_view title_text(const DesktopState& s) {
  switch (s.kind) {
    case K::Connecting: return "Connecting to {}…";
    case K::Reconnecting: return "Reconnecting to {}…";
    case K::Disconnected: return "Disconnected";
    case K::MeshStopped: return "This mesh is stopped";
    case K::MeshNotRunning: return "This mesh isn’t running";
    case K::WaitingForMesh: return "Waiting for this mesh…";
    case K::DaemonRestartNeeded: return "Restart this mesh";
    case K::PeerOffline: return "{} is offline";
    case K::NotShared: return "{} doesn’t share its screen with this device";
    case K::WaitingForDirectLink: return "Waiting for a direct link to {}…";
    case K::ThisDevice: return "This is this PC";
    case K::OpenFailed: return "Couldn’t open a session with {}";
    case K::HostBusy: return "{} is busy";
    case K::Ended: return end_reason_text(s.code).title;
    case K::ScreenPermission: return "Allow Screen Sharing on {}";
    case K::HostNotReady:
    case K::HostNotReadyUnknown: return kNotReady;
    case K::Consent: return {};  // the consent state's own title, see below
    case K::NoDisplay: return "No Display to Share";
    case K::ScreenHidden: return "{} is hiding its screen";
    case K::ViewOnly: return "View only";
  }
  // Reached only by a value that matches no enumerator.
  return kNotReady;
}

// Connecting, Disconnected, HostNotReady and HostNotReadyUnknown fall to the empty default. For
// HostNotReady, desktop_state_message builds the text from the requirements and doesn't come here.
std::string_view message_text(const DesktopState& s) {
  switch (s.kind) {
    case K::Reconnecting: return reconnect_message(s.code);
    case K::MeshStopped: return "Start this mesh to view {}.";
    case K::MeshNotRunning: return "Restart this mesh to view {}.";
    case K::WaitingForMesh: return "The session resumes when the mesh is running again.";
    case K::DaemonRestartNeeded:
      return "This mesh’s daemon can’t open Remote Desktop sessions for this app. Restarting the mesh relaunches "
             "the daemon bundled with Corvanta.";
    case K::PeerOffline: return "The session opens when {} is back online.";
    case K::NotShared: return kNotSharedMessage;
    case K::WaitingForDirectLink:
      // Every other code gets the second text, including unlisted ones that from_availability sent
      // to this kind by default.
      return s.code == availability::kMeshDirectOnly
                 ? "This mesh only uses direct links, and there is no direct link to {} yet."
                 : "{} only accepts direct links, and there is only a relayed path to it so far.";
    case K::ThisDevice: return "Choose another device to view.";
    case K::OpenFailed: return "Try again. If it keeps failing, restart this mesh.";
    case K::HostBusy: return "{} is still setting up another session. Try again in a moment.";
    case K::Ended: return end_reason_text(s.code).message;
    case K::ScreenPermission:
      return "Corvanta needs Screen Recording permission on {} before it can show its screen.";
    case K::Consent:
      return s.code == kConsentAwaitingApproval ? "Someone must approve the screen-sharing prompt at that machine."
                                                : "";
    case K::NoDisplay: return "{} has no active display right now. It will appear here once a display wakes.";
    case K::ScreenHidden:
      // The range check sits here because desktop_state_from_report copies why into the state
      // unchecked.
      return kHiddenScreen[s.code < kHiddenScreen.size() ? s.code : uint8_t{hidden_screen::Unspecified}];
    case K::ViewOnly: return "{} doesn’t allow control right now.";
    default: return "";
  }
}

DesktopState state(K kind, uint8_t code = 0) { return DesktopState{.kind = kind, .code = code}; }

// The code stays in the state even where no text uses it, so it takes part in comparison:
// availability code 8 gives Connecting with code 8, which differs from the Connecting with code 0
// of a connecting phase though both read the same. Codes without a case, such as 1 and 13, wait
// for a direct link.
DesktopState from_availability(uint8_t code) {
  namespace a = availability;
  switch (code) {
    case a::kHostClosed: return state(K::Disconnected, code);
    case a::kSuspended:
    case a::kMeshStarting:
    case a::kSupportUnknown:
    case a::kLinkUnknown: return state(K::Connecting, code);
    case a::kMeshStopped: return state(K::MeshStopped, code);
    case a::kMeshNotRunning: return state(K::MeshNotRunning, code);
    case a::kMeshDaemonDown: return state(K::WaitingForMesh, code);
    case a::kRestartNeeded: return state(K::DaemonRestartNeeded, code);
    case a::kPeerOffline: return state(K::PeerOffline, code);
    case a::kNotShared: return state(K::NotShared, code);
    default: return state(K::WaitingForDirectLink, code);
  }
}

}  // namespace

std::string desktop_state_title(const DesktopState& state, std::string_view name) {
  // The consent state doubles as a device message code here, so state 3 yields "Sharing was
  // declined on Desk" for a host named Desk.
  if (state.kind == K::Consent) return control::format_device_message(state.code, name);
  return fill_name(title_text(state), name);
}

std::string desktop_state_message(const DesktopState& state, std::string_view name) {
  if (state.kind == K::HostNotReady) {
    std::string joined;
    for (const std::string& line : desktop_state_detail(state, name)) {
      // The separator goes before each line but the first, so the text has no trailing newline:
      // requirements 2 and 4 give two lines with one break between them.
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    return joined;
  }
  return fill_name(message_text(state), name);
}

std::vector<std::string> desktop_state_detail(const DesktopState& state, std::string_view name) {
  std::vector<std::string> lines;
  if (state.kind != K::HostNotReady) return lines;
  lines.reserve(state.requirements.size());
  for (uint8_t code : state.requirements) lines.push_back(host_requirement_text(code, name));
  return lines;
}

// Kinds that reach the default, among them Reconnecting, PeerOffline and ScreenHidden, offer no
// action. Where two actions are returned, their order is part of the result.
std::vector<DesktopAction> desktop_state_actions(const DesktopState& state) {
  using A = DesktopAction;
  switch (state.kind) {
    case K::MeshStopped: return {A::StartMesh};
    case K::MeshNotRunning:
    case K::DaemonRestartNeeded: return {A::RestartMesh};
    case K::WaitingForDirectLink:
    case K::OpenFailed:
    case K::HostBusy:
    case K::HostNotReady:
    case K::HostNotReadyUnknown:
    case K::NoDisplay: return {A::TryAgain};
    case K::Ended: return {state.code == end_reason::TakenOver ? A::TakeOver : A::TryAgain};
    case K::ScreenPermission:
      // The code holds the report's flags: 0x40 adds OpenScreenSettings ahead of TryAgain, while
      // 0x3F has every lower bit set and still gives TryAgain alone.
      if (state.code & kMayAskFlag) return {A::OpenScreenSettings, A::TryAgain};
      return {A::TryAgain};
    case K::Consent:
      // Already decided in desktop_state_from_report, which had the flags; the state's code keeps
      // just the consent state.
      if (state.ask) return {A::AskAgain};
      return {};
    default: return {};
  }
}

bool desktop_state_is_blocking(const DesktopState& state) { return state.kind != K::ViewOnly; }

std::string end_reason_title(uint8_t reason, std::string_view name) {
  return fill_name(end_reason_text(reason).title, name);
}

std::string end_reason_message(uint8_t reason, std::string_view name) {
  return fill_name(end_reason_text(reason).message, name);
}

std::string host_requirement_text(uint8_t code, std::string_view name) {
  return fill_name(kRequirements[code < kRequirements.size() ? code : kRequirementOther], name);
}

// Codes come out in ascending order without duplicates. Mask 0x8141 has bits 0, 6, 8 and 15: the
// loop collects 0, 6 and 8, bit 15 adds 9, and 6 is then dropped, leaving 0, 8 and 9.
std::vector<uint8_t> host_requirement_codes(uint16_t mask) {
  std::vector<uint8_t> codes;
  for (uint8_t bit = 0; bit < kRequirementOther; ++bit) {
    if (mask & (1u << bit)) codes.push_back(bit);
  }
  if (mask >> kRequirementOther) codes.push_back(kRequirementOther);
  // The size test keeps a lone "checking" in the list. Without it mask 0x0040 would give no codes,
  // and desktop_state_from_report would take the host as unblocked and go on to consent.
  if (codes.size() > 1) std::erase(codes, kRequirementChecking);
  return codes;
}

// Only a live phase looks at the report, so an old report can't override a failure or a retry. An
// empty result means there is nothing to show in place of the desktop, as when idle.
std::optional<DesktopState> desktop_state_from_phase(const ConnectPhase& phase, const HostDesktopReport& report) {
  using P = ConnectPhase::Kind;
  switch (phase.kind) {
    case P::Idle: return std::nullopt;
    case P::Unavailable: return from_availability(phase.code);
    case P::Connecting: return state(K::Connecting);
    case P::Live: return desktop_state_from_report(report);
    case P::Reconnecting: return DesktopState{.kind = K::Reconnecting, .code = phase.code, .value = phase.value};
    case P::Failed: {
      uint8_t status = phase.code;
      uint8_t detail = phase.detail;
      // Has to come before the range test below: detail is an open_failure code for this status
      // but an end reason for those handled there, and kFailOpen also lies below
      // kFailBusyExhausted.
      if (status == kFailOpen) {
        if (detail == open_failure::kSelfPeer) return state(K::ThisDevice);
        // A refused open borrows the end reason NotAllowed, so it reads as declined although no
        // session was ever open.
        if (detail == open_failure::kRefused) return state(K::Ended, end_reason::NotAllowed);
        return state(K::OpenFailed, detail);
      }
      if (status < kFailBusyExhausted) return state(K::Ended, detail);
      // Takes kFailBusyExhausted and every status above it; the detail is kept, but the HostBusy
      // texts don't use it.
      return state(K::HostBusy, detail);
    }
  }
  return std::nullopt;
}

// The checks in a hosting status run from permission to readiness to blockers to consent, and the
// first that applies hides the later ones.
std::optional<DesktopState> desktop_state_from_report(const HostDesktopReport& report) {
  using R = HostDesktopReport::Kind;
  switch (report.kind) {
    case R::Starting: return state(K::Connecting);
    case R::HostingStatus: {
      if (report.permission_state == 2 || report.hosting_state == 1) return state(K::ScreenPermission, report.flags);
      // The blocker mask counts only with hosting state 2; with state 0 even a mask of 0x10 gives
      // HostNotReadyUnknown, without requirement lines.
      if (report.hosting_state != 2) return state(K::HostNotReadyUnknown);
      std::vector<uint8_t> codes = host_requirement_codes(report.blocker_mask);
      // The empty check upholds the rule that a HostNotReady state has at least one requirement.
      if (!codes.empty()) return DesktopState{.kind = K::HostNotReady, .requirements = std::move(codes)};
      uint8_t consent = report.consent_state;
      // Asking again needs both one of these consent states and the host's flag. State 2 is left
      // out, so it offers no AskAgain even with the flag set.
      bool ask = (consent == 1 || consent == 3 || consent == 4 || consent == 5) && (report.flags & kMayAskFlag);
      return DesktopState{.kind = K::Consent, .code = consent, .ask = ask};
    }
    case R::NoDisplay: return state(K::NoDisplay);
    case R::ScreenHidden: return state(K::ScreenHidden, report.why);
    case R::Streaming:
      // Tested before view_only, so a view-only stream without a picture yet shows as Connecting
      // instead of ViewOnly.
      if (report.picture_ready == 0) return state(K::Connecting);
      if (report.view_only == 0) return std::nullopt;
      return state(K::ViewOnly);
  }
  return std::nullopt;
}

}  // namespace corvanta::desktop
