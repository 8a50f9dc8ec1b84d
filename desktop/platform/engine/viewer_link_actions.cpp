/*
 * Decides whether a status card action may be used, runs it, and turns a view state into what the
 * card and the overlay show. action_refusal goes through its checks in a fixed order, and the
 * first that applies supplies the text. perform_action repeats that check, then drains the host
 * revocations and runs the action on the owner. The owner is reached through a shared cell whose
 * borrow is held only for a short scope.
 */
#include "desktop/platform/engine/viewer_link_actions.hpp"

#include <algorithm>

#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/session/host_entry_ops.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

using desktop::ConnectPhase;
using desktop::DesktopAction;
using desktop::ViewerStatus;

// View states carry the phase as a plain byte, so the kinds are cast once here for comparison.
constexpr auto kFailedPhase = static_cast<uint8_t>(ConnectPhase::Kind::Failed);
constexpr auto kReconnectingPhase = static_cast<uint8_t>(ConnectPhase::Kind::Reconnecting);

// Copies the text into an owned string. In this code a filled optional means refused and nullopt
// means allowed or done.
std::optional<std::string> link_refusal(std::string_view text) { return std::string(text); }

// The kind of the host's connect phase; none without a host entry.
std::optional<ConnectPhase::Kind> host_phase_kind(ViewerEngineState& state, const HostKey& host) {
  auto owner = state.cells->owner.borrow_mut();
  HostEntry* entry = (*owner)->host_entry(host);
  if (!entry) return std::nullopt;
  const HostEngineState* engine = host_engine_state(*entry);
  // An entry without engine state reads as Idle, which keeps it apart from a host with no entry at
  // all.
  return engine ? engine->stream.controller.phase.kind : ConnectPhase::Kind::Idle;
}

bool media_service_failed(ViewerEngineState& state) {
  if (!state.media) return false;
  return state.media->shared()->with_state([](MediaShared::State& media, auto&) { return media.failed; });
}

}  // namespace

// False when the presenter, the media, the binding or its status is missing: with nothing bound
// there is no clear to wait for.
bool media_clear_pending(ViewerEngineState& state, const HostKey& host) {
  if (!state.presenter || !state.media) return false;
  const std::optional<MediaBinding> binding = state.presenter->viewer_binding(host);
  if (!binding) return false;
  const std::optional<MediaStatus> status = state.media->shared()->media_status(host, binding);
  return status && status->reset_pending;
}

// The order matters: a missing state is tested before it is dereferenced, and a failed phase wins
// over the state itself. Connecting with a host entry falls through to Current.
desktop::ViewerStatus viewer_status_of(const ViewerViewState& view) {
  if (!view.desktop) return ViewerStatus{ViewerStatus::Kind::NothingToShow, {}};
  // A closed viewer or a pending revocation speaks for itself without an entry.
  if (!view.host_entry && view.desktop->kind == desktop::DesktopStateKind::Connecting) {
    return ViewerStatus{ViewerStatus::Kind::Connecting, {}};
  }
  if (view.control_state == kFailedPhase) {
    return ViewerStatus{ViewerStatus::Kind::Ended, *view.desktop, view.local_media_end};
  }
  return ViewerStatus{ViewerStatus::Kind::Current, *view.desktop};
}

// The phase value is passed on only while reconnecting: a value of 2 gives word 2 there and 0 in
// another phase.
desktop::HostViewStatus host_view_status_of(const ViewerViewState& view) {
  return desktop::HostViewStatus{.state = view.desktop,
                                 .word = view.control_state == kReconnectingPhase ? view.phase_value : 0,
                                 .control_state = view.control_state};
}

// Mesh actions are refused before the engine is looked up, so they get the same answer on a closed
// viewer.
std::optional<std::string> ViewerWindowLink::action_refusal(uint8_t action) const {
  if (action == host_action::kStartMesh || action == host_action::kRestartMesh) {
    return link_refusal(kRefusalAttachesOnly);
  }
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  if (!engine) return link_refusal(kRefusalViewerClosed);
  {
    // The borrow ends with this block, because host_phase_kind borrows the same cell further down.
    auto owner = engine->cells->owner.borrow_mut();
    if ((*owner)->pending_host_revocation(host_)) return link_refusal(kRefusalRevocationPending);
  }
  if (media_service_failed(*engine)) return link_refusal(kRefusalVideoServiceFailed);
  if (media_clear_pending(*engine, host_)) return link_refusal(kRefusalClearUnacknowledged);
  const std::optional<ConnectPhase::Kind> phase = host_phase_kind(*engine, host_);
  if (!phase) return link_refusal(kRefusalNotOffered);
  // An ended session can always be tried again: its card offers "Try Again"
  // when nothing else it offers can be used.
  if (action == host_action::kTryAgain && *phase == ConnectPhase::Kind::Failed) return std::nullopt;
  const std::optional<desktop::DesktopState> state = host_view_state(*engine, host_, false);
  if (!state) return link_refusal(kRefusalNotOffered);
  const std::vector<DesktopAction> offered = desktop::desktop_state_actions(*state);
  // The byte is cast straight to DesktopAction, so the host_action numbers and that enum have to
  // agree.
  if (std::ranges::find(offered, static_cast<DesktopAction>(action)) == offered.end()) {
    return link_refusal(kRefusalNotOffered);
  }
  return std::nullopt;
}

std::optional<std::string> ViewerWindowLink::perform_action(uint8_t action) {
  if (std::optional<std::string> refusal = action_refusal(action)) return refusal;
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  {
    auto owner_cell = engine->cells->owner.borrow_mut();
    ViewerOwner& owner = **owner_cell;
    // Draining can change what is pending, so the revocation is tested again although
    // action_refusal has just passed it.
    owner.drain_host_revocations();
    if (owner.pending_host_revocation(host_)) return link_refusal(kRefusalSessionGone);
    if (!run_host_action(owner, host_, action)) return link_refusal(kRefusalSessionGone);
  }
  // The next session binds its media afresh.
  if (action == host_action::kTryAgain && engine->presenter) engine->presenter->forget_viewer_binding(host_);
  return std::nullopt;
}

std::optional<std::string> ViewerWindowLink::retry_session() { return perform_action(host_action::kTryAgain); }

}  // namespace corvanta::viewer
