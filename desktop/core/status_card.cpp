/*
 * Turns session states into what the viewer window shows: a status card with title, message and
 * actions, or an overlay choice. `status_card_model` takes its state from `viewer_status_state`,
 * builds the general card from the `desktop_state_*` helpers, then lets later steps override parts
 * of it for ended sessions, so the order of its steps matters. The two overlay functions choose
 * between a state, a hint and nothing, one from a host view status and one from a raw window
 * condition. Nothing is stored between calls.
 */
#include "desktop/core/status_card.hpp"

#include <algorithm>

#include "core/base/fill_name.hpp"
#include "desktop/core/handshake.hpp"

namespace corvanta::desktop {

namespace {

using StateKind = DesktopStateKind;

constexpr std::string_view kEndedNoDisplay =
    "The session ended because {} had no active display. Try again once a display wakes.";
constexpr std::string_view kEndedScreenHidden =
    "The session ended because {} hid its screen. Try again once it shows its screen.";
// Unlike in the two texts above, the placeholder takes a finished message, not the host's name.
constexpr std::string_view kEndedScreenHiddenWhy = "{} The session ended; try again once it shows its screen.";
// A session that this computer's media path ended: the host did nothing wrong.
// Worded like the end reasons' texts ("this PC"); the card rewrites it as it
// rewrites theirs.
constexpr std::string_view kLocalMediaTitle = "Video Stopped";
constexpr std::string_view kLocalMediaMessage = "The video decoder on this PC stopped. Try again.";

// Replaces every `from` by `to`, left to right, never rescanning a replacement.
std::string replace_each(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
    out.append(text.substr(at, found - at));
    out.append(to);
    // Continuing behind the match keeps the replacement out of the search. `from` must not be
    // empty: a match of length zero would not move `at`, and the loop would never end.
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string action_label(DesktopAction action, std::string_view host_name) {
  switch (action) {
    case DesktopAction::TryAgain: return std::string(kTryAgainLabel);
    case DesktopAction::TakeOver: return "Take Over\u2026";
    case DesktopAction::StartMesh: return "Start Mesh";
    case DesktopAction::RestartMesh: return "Restart Mesh";
    case DesktopAction::AskAgain: return "Ask Again";
    case DesktopAction::OpenScreenSettings: return fill_name("Open Screen Recording on {}", host_name);
  }
  // Reached only by a value outside the enumerators, which then reads as Try Again.
  return std::string(kTryAgainLabel);
}

struct CardLook {
  std::optional<std::string_view> badge;
  uint8_t tone = 0;
};

// Kinds without a badge are the four that `waits` names, plus ViewOnly. A value outside the
// enumerators gets the same look as Ended.
CardLook card_look(StateKind kind) {
  switch (kind) {
    case StateKind::Connecting:
    case StateKind::Reconnecting:
    case StateKind::WaitingForMesh:
    case StateKind::WaitingForDirectLink:
    case StateKind::ViewOnly: return {std::nullopt, 0};
    case StateKind::Disconnected: return {"xmark-circle", 0};
    case StateKind::MeshStopped: return {"pause-circle", 0};
    case StateKind::MeshNotRunning:
    case StateKind::DaemonRestartNeeded: return {"restart-circle", 1};
    case StateKind::PeerOffline: return {"moon", 0};
    case StateKind::NotShared: return {"display", 0};
    case StateKind::ThisDevice: return {"laptop", 0};
    case StateKind::OpenFailed:
    case StateKind::Ended: return {"triangle", 2};
    case StateKind::HostBusy: return {"people", 0};
    case StateKind::ScreenPermission: return {"lock-shield", 1};
    case StateKind::HostNotReady:
    case StateKind::HostNotReadyUnknown: return {"wrench", 1};
    case StateKind::Consent: return {"hand", 1};
    case StateKind::NoDisplay: return {"display", 0};
    case StateKind::ScreenHidden: return {"eye-slash", 0};
  }
  return {"triangle", 2};
}

// Decides the card's `busy` mark; `status_card_model` drops it again when the session has ended.
bool waits(StateKind kind) {
  return kind == StateKind::Connecting || kind == StateKind::Reconnecting || kind == StateKind::WaitingForMesh ||
         kind == StateKind::WaitingForDirectLink;
}

DesktopState ended_state(uint8_t reason) { return DesktopState{.kind = StateKind::Ended, .code = reason}; }

// Maps the raw outcome byte of an open attempt to a state. Several outcomes share one state: even
// Open gives ended reason 1, as a lost transport does. The two direct-only outcomes differ just in
// their code, 0 for local and 1 for remote.
DesktopState state_of_open_outcome(uint8_t detail) {
  using O = DesktopOpenOutcome;
  switch (static_cast<O>(detail)) {
    case O::Open:
    case O::NoSession:
    case O::Unreachable:
    case O::TransportLost: return ended_state(1);
    case O::SelfPeer: return DesktopState{.kind = StateKind::ThisDevice};
    case O::DirectOnlyLocal: return DesktopState{.kind = StateKind::WaitingForDirectLink, .code = 0};
    case O::DirectOnlyRemote: return DesktopState{.kind = StateKind::WaitingForDirectLink, .code = 1};
    case O::Refused: return ended_state(5);
    case O::ProtocolViolation:
    case O::Pairing:
    case O::Unrecognized: return DesktopState{.kind = StateKind::OpenFailed, .code = 0};
    case O::DaemonIncompatible: return DesktopState{.kind = StateKind::DaemonRestartNeeded};
  }
  // A detail this build does not know reads as a protocol fault.
  return DesktopState{.kind = StateKind::OpenFailed, .code = 0};
}

}  // namespace

// Ended and Current hand over the same state field, so a caller that must tell them apart has to
// look at `status.kind` itself, as `status_card_model` does.
std::optional<DesktopState> viewer_status_state(const ViewerStatus& status) {
  switch (status.kind) {
    case ViewerStatus::Kind::Connecting: return DesktopState{.kind = StateKind::Connecting};
    case ViewerStatus::Kind::NothingToShow: return std::nullopt;
    case ViewerStatus::Kind::Ended:
    case ViewerStatus::Kind::Current: return status.state;
  }
  return std::nullopt;
}

// The match is case-sensitive and covers just these two phrases: "on this PC stopped" becomes "on
// this computer stopped", while "PC" alone stays.
std::string linux_wording(std::string_view text) {
  return replace_each(replace_each(text, "this PC", "this computer"), "the PC", "the computer");
}

std::vector<std::string> rewrite_host_words(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(linux_wording(text));
  return out;
}

std::vector<StatusAction> status_actions(const std::vector<DesktopAction>& codes, std::string_view host_name,
                                         const ActionRefusal& refusals) {
  std::vector<StatusAction> actions;
  actions.reserve(codes.size());
  for (DesktopAction action : codes) {
    const auto code = static_cast<uint8_t>(action);
    // `actions.empty()` is evaluated before the push, so exactly the first action is primary, even
    // when it is refused. Without a `refusals` callback no action carries a refusal.
    actions.push_back(StatusAction{.label = action_label(action, host_name),
                                   .refusal = refusals ? refusals(code) : std::nullopt,
                                   .primary = actions.empty(),
                                   .code = code});
  }
  return actions;
}

std::optional<StatusCard> status_card_model(const ViewerStatus& status, std::string_view host_name,
                                            const ActionRefusal& refusals) {
  const std::optional<DesktopState> state = viewer_status_state(status);
  // No card is made when there is no state or the state does not block the picture; callers must
  // expect nullopt.
  if (!state || !desktop_state_is_blocking(*state)) return std::nullopt;
  const bool ended = status.kind == ViewerStatus::Kind::Ended;

  StatusCard card;
  card.detail_lines = rewrite_host_words(desktop_state_detail(*state, host_name));
  // The message is filled only when there are no detail lines, so the same explanation is not
  // given twice.
  if (card.detail_lines.empty()) card.message = linux_wording(desktop_state_message(*state, host_name));
  if (ended && state->kind == StateKind::NoDisplay) {
    card.message = fill_name(kEndedNoDisplay, host_name);
  } else if (ended && state->kind == StateKind::ScreenHidden) {
    // Code 0 gets the fixed text with the host's name. Any other code keeps the message built
    // above and adds the advice to it, so this step must follow the one that fills `card.message`.
    card.message = state->code == 0 ? fill_name(kEndedScreenHidden, host_name)
                                    : fill_name(kEndedScreenHiddenWhy, card.message);
  }

  card.actions = status_actions(desktop_state_actions(*state), host_name, refusals);
  // all_of is true for an empty list, so a card without actions also counts as having none usable.
  const bool none_usable =
      std::ranges::all_of(card.actions, [](const StatusAction& action) { return action.refusal.has_value(); });
  const bool offers_try_again = std::ranges::any_of(
      card.actions, [](const StatusAction& action) { return action.code == static_cast<uint8_t>(DesktopAction::TryAgain); });
  // Checking for an existing Try Again prevents a second one when the state already offers it but
  // it is refused.
  if (ended && none_usable && !offers_try_again) {
    // An ended session can always be tried again.
    constexpr auto kTryAgain = static_cast<uint8_t>(DesktopAction::TryAgain);
    // Added last and primary only if the list was empty, so a refused first action keeps its
    // primary mark. The callback is asked here too, so this action can itself carry a refusal.
    card.actions.push_back(StatusAction{.label = std::string(kTryAgainLabel),
                                        .refusal = refusals ? refusals(kTryAgain) : std::nullopt,
                                        .primary = card.actions.empty(),
                                        .code = kTryAgain});
  }

  const CardLook look = card_look(state->kind);
  if (look.badge) card.badge = std::string(*look.badge);
  card.tone = look.tone;
  // A session that ended while Reconnecting, for example, is no longer waiting for anything, so
  // its card is not busy.
  card.busy = waits(state->kind) && !ended;
  card.title = linux_wording(desktop_state_title(*state, host_name));
  // Comes after the title and message are set, since it replaces both. The detail lines describe
  // the host's state and are cleared, while badge, tone and actions stay as chosen above.
  if (ended && status.local_media) {
    card.title = linux_wording(kLocalMediaTitle);
    card.message = linux_wording(kLocalMediaMessage);
    card.detail_lines.clear();
  }
  return card;
}

WindowOverlay overlay_from_status(const HostViewStatus& status, bool picture_shows_frame) {
  // A blocking state wins over the reconnecting hint, so the hint is considered only when this
  // test fails.
  if (status.state && desktop_state_is_blocking(*status.state)) {
    return WindowOverlay{.kind = WindowOverlay::Kind::SessionState, .state = status.state};
  }
  constexpr uint8_t kReconnectingPhase = 4;
  // The hint needs all three: the reconnecting phase, a frame on screen to lie over, and a nonzero
  // word. Otherwise the default overlay is returned.
  if (status.control_state == kReconnectingPhase && picture_shows_frame && status.word != 0) {
    return WindowOverlay{.kind = WindowOverlay::Kind::Hint};
  }
  return WindowOverlay{};
}

WindowOverlay overlay_from_window_condition(const WindowCondition& condition) {
  if (!condition.enabled) {
    // A condition that is not enabled never yields a state, whatever its `type` says; `word` and
    // `flag` together only decide whether a hint is shown.
    return WindowOverlay{.kind = condition.word != 0 && condition.flag ? WindowOverlay::Kind::Hint
                                                                        : WindowOverlay::Kind::Nothing};
  }
  DesktopState state;
  // The type picks the state, and `detail` means something different for each: a screen-hidden
  // code for 2, an end reason for 3, an open outcome for 4 and report flags for 6. Types 0, 1, 5
  // and 7 ignore it.
  switch (condition.type) {
    case 0: state = DesktopState{.kind = StateKind::Disconnected}; break;
    case 1: state = ended_state(0); break;
    case 2: state = DesktopState{.kind = StateKind::ScreenHidden, .code = condition.detail}; break;
    case 3: state = ended_state(condition.detail); break;
    case 4: state = state_of_open_outcome(condition.detail); break;
    case 5: state = DesktopState{.kind = StateKind::NoDisplay}; break;
    case 6: {
      // Works on a copy, because the kind and flags are overwritten before the conversion. A
      // report that yields no state falls back to ended reason 1, the same as an unknown type.
      HostDesktopReport report = condition.report;
      report.kind = HostDesktopReport::Kind::HostingStatus;
      report.flags = condition.detail;
      state = desktop_state_from_report(report).value_or(ended_state(1));
      break;
    }
    case 7: state = ended_state(13); break;
    default: state = ended_state(1); break;
  }
  // The state is passed on without the blocking test that `overlay_from_status` makes.
  return WindowOverlay{.kind = WindowOverlay::Kind::WindowCondition, .state = std::move(state)};
}

}  // namespace corvanta::desktop
