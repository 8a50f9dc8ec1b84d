/*
 * Answers a viewer window's questions about its host from the engine's shared state, and releases
 * the host when the window closes. The queries first obtain the engine through live_engine;
 * without one they give a disconnected view or nothing. The state shown comes from
 * host_view_state, where a pending revocation wins over the stream's connect phase and display
 * state. The owner sits behind a borrow cell, so link_view_state takes its own borrow only after
 * the calls that borrow the owner have returned.
 */
#include "desktop/platform/engine/viewer_window_link.hpp"

#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

using desktop::DesktopState;
using desktop::DesktopStateKind;
using desktop::HostDesktopReport;

// A revocation that brings no byte of its own carries detail 6, which an
// end reads as its reason.
constexpr uint8_t kRevocationDetail = desktop::end_reason::IncompatibleVersions;

// Only a generation change and a session end bring a byte of their own; the other kinds use the
// fixed detail. A session end with detail 3 shows as ended with code 3, while an unknown kind
// shows as ended with code 6.
DesktopState revocation_view_state(const PendingRevocation& revocation) {
  const ControlState& control = revocation.state;
  namespace kind = desktop::control_kind;
  switch (control.kind) {
    case kind::GenerationChange: return DesktopState{.kind = DesktopStateKind::ScreenHidden, .code = control.code};
    case kind::NoInput: return DesktopState{.kind = DesktopStateKind::HostNotReadyUnknown, .code = kRevocationDetail};
    case kind::SessionEnd:
      return DesktopState{.kind = DesktopStateKind::Ended, .code = static_cast<uint8_t>(control.detail)};
    case kind::Closed: return DesktopState{.kind = DesktopStateKind::Disconnected, .code = kRevocationDetail};
    default: return DesktopState{.kind = DesktopStateKind::Ended, .code = kRevocationDetail};
  }
}

// The host's report as the stream keeps it: its display state, with the
// view-only byte as the hidden screen's reason or the stream's view-only mark.
HostDesktopReport stream_report(const HostStream& stream, bool picture_ready) {
  HostDesktopReport report;
  switch (stream.display_state) {
    case display_state::kNotOffered: report.kind = HostDesktopReport::Kind::HostingStatus; break;
    case display_state::kNoDisplay: report.kind = HostDesktopReport::Kind::NoDisplay; break;
    case display_state::kAwaitingAcknowledgement:
      report.kind = HostDesktopReport::Kind::ScreenHidden;
      report.why = stream.view_only;
      break;
    case display_state::kReady:
      report.kind = HostDesktopReport::Kind::Streaming;
      report.view_only = stream.view_only;
      report.picture_ready = picture_ready ? 1 : 0;
      break;
    // A display state other than the four above reads as still starting.
    default: report.kind = HostDesktopReport::Kind::Starting; break;
  }
  return report;
}

}  // namespace

std::optional<DesktopState> host_view_state(ViewerEngineState& state, const HostKey& host, bool picture_ready) {
  auto owner_cell = state.cells->owner.borrow_mut();
  ViewerOwner& owner = **owner_cell;
  // Asked before the entry is looked up, so a waiting revocation is shown whatever the stream
  // says, even for a host without an entry.
  if (auto revocation = owner.pending_host_revocation(host)) return revocation_view_state(*revocation);
  HostEntry* entry = owner.host_entry(host);
  if (!entry) return DesktopState{.kind = DesktopStateKind::Connecting};
  const HostEngineState* engine = host_engine_state(*entry);
  if (!engine) return DesktopState{.kind = DesktopStateKind::Connecting};
  // An idle controller has no phase to translate yet, so it reads as connecting, like a missing
  // entry or missing engine state.
  if (engine->stream.controller.phase.kind == desktop::ConnectPhase::Kind::Idle) {
    return DesktopState{.kind = DesktopStateKind::Connecting};
  }
  return desktop::desktop_state_from_phase(engine->stream.controller.phase,
                                           stream_report(engine->stream, picture_ready));
}

// The returned pointer keeps the engine alive, so callers hold it in a local for the whole call. A
// closed link, a destroyed engine and an exiting one all look the same to them.
std::shared_ptr<ViewerEngineState> ViewerWindowLink::live_engine() const {
  if (closed_) return nullptr;
  std::shared_ptr<ViewerEngineState> engine = engine_.lock();
  if (!engine || engine->life.exiting) return nullptr;
  return engine;
}

ViewerViewState ViewerWindowLink::link_view_state(bool has_paintable) const {
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  if (!engine) return ViewerViewState{DesktopState{.kind = DesktopStateKind::Disconnected}, false, 0};
  ViewerViewState view;
  // A frame in the picture is not enough: without a session slot it does not belong to a live
  // session. The combined answer is also what host_view_state takes as picture_ready.
  view.media = has_paintable && find_session_slot_shared(*engine, host_).has_value();
  view.desktop = host_view_state(*engine, host_, view.media);
  auto owner = engine->cells->owner.borrow_mut();
  if (HostEntry* entry = (*owner)->host_entry(host_)) {
    view.host_entry = true;
    if (const HostEngineState* state = host_engine_state(*entry)) {
      view.display_status = state->stream.display_state;
      view.control_state = static_cast<uint8_t>(state->stream.controller.phase.kind);
      view.phase_value = state->stream.controller.phase.value;
      // All three must hold: a recorded recovery, for the stream generation current now, with the
      // connect phase failed. A recovery that ended stream 4 says nothing about stream 5.
      auto recovery = engine->media_reports.recoveries.find(host_);
      view.local_media_end = recovery != engine->media_reports.recoveries.end() &&
                             recovery->second.ended_stream == state->stream.generation &&
                             state->stream.controller.phase.kind == desktop::ConnectPhase::Kind::Failed;
    }
  }
  return view;
}

std::optional<ViewerMeterText> ViewerWindowLink::link_meter_report() const {
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  if (!engine) return std::nullopt;
  MeterReport report;
  {
    auto owner = engine->cells->owner.borrow_mut();
    report = (*owner)->session_meter_report(host_);
  }
  // The position has only the values 0 and 1, so a report with a larger flag is treated like one
  // without text.
  if (!report.text || report.flag > 1) return std::nullopt;
  return ViewerMeterText{std::move(*report.text), report.flag};
}

void ViewerWindowLink::bind_widgets(GtkWindow* window, GtkPicture* picture) const {
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  if (!engine) return;
  auto route = engine->tables.input_routes.find(host_);
  // A newer window for the host puts its own token in the route, so an older window cannot point
  // the input at its widgets.
  if (route == engine->tables.input_routes.end() || route->second.token != token_) return;
  // Weak references: the route follows the widgets without keeping them alive after the window is
  // gone.
  route->second.window = weak_object_ref(window);
  route->second.picture = weak_object_ref(picture);
}

void ViewerWindowLink::close_link() {
  if (closed_) return;
  // Set before the release, so a second call, even one made during the release, returns at once.
  // It also makes live_engine return null, which is why the engine is locked directly below.
  closed_ = true;
  std::shared_ptr<ViewerEngineState> engine = engine_.lock();
  if (!engine || engine->life.exiting) return;  // the exit retires everything itself
  release_viewer_host(*engine, host_, token_);
}

}  // namespace corvanta::viewer
