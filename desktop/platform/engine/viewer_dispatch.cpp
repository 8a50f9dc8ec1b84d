#include "desktop/platform/engine/viewer_dispatch.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/glib/glib_ptr.hpp"
#include "desktop/platform/engine/viewer_link_actions.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/platform/presenter/frame_tick.hpp"
#include "desktop/session/host_entry_ops.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

constexpr const char* kPreferenceRefusalNames[] = {"Busy", "Closed", "InvalidKey", "Capacity", "Stale", "NotReady"};

const char* preference_refusal_name(PreferenceRefusal refusal) {
  const auto index = static_cast<size_t>(refusal);
  return index < std::size(kPreferenceRefusalNames) ? kPreferenceRefusalNames[index] : "Unknown";
}

OpenProjection dispatch_open_projection(const TargetSnapshot& snapshot) {
  OpenProjection projection{snapshot.stopping, std::map<std::string, MeshIdentityPair, std::less<>>{}};
  for (const MeshTargetRow& row : snapshot.rows) {
    projection.meshes->emplace(row.mesh, MeshIdentityPair{row.identity.first, row.identity.second});
  }
  return projection;
}

EndpointProjection dispatch_endpoint_projection(const TargetSnapshot& snapshot) {
  EndpointProjection projection{snapshot.stopping, std::map<std::string, MeshIdentity>{}};
  for (const MeshTargetRow& row : snapshot.rows) projection.meshes->emplace(row.mesh, row.identity);
  return projection;
}

// The owner forgets every session and stamp it holds: nothing counts as
// applied until the workflow reports a newer revision.
void close_all_viewer_slots(ViewerEngineState& state) {
  auto owner_cell = state.cells->owner.borrow_mut();
  ViewerOwner& owner = **owner_cell;
  owner.set_phase(4);
  owner.raise_stamp_floor();
  owner.refresh_mesh_hosts(std::nullopt);
  owner.set_phase(3);
  state.feed.raise_session_generation();
}

void set_owner_suspended(ViewerEngineState& state, bool suspended) {
  state.sleep.set_suspended(suspended);
  auto owner_cell = state.cells->owner.borrow_mut();
  (*owner_cell)->set_suspended(suspended);
}

void follow_system_sleep(ViewerEngine& engine, const DispatchWorkflow& workflow) {
  ViewerEngineState& state = *engine.state();
  if (!engine.services().sleep) return;
  const auto [counter, value] = session_state(*engine.services().sleep);
  if (!state.sleep.changed_since(counter)) return;
  state.sleep.note_read(counter);
  if (value == kSleepUnknown) return;
  if (value == kSleepStarting) {
    set_owner_suspended(state, true);
    close_all_viewer_slots(state);
    return;
  }
  // Without sleep signals the viewers cannot be paused at all: they stay
  // usable rather than held back for a wake that never comes.
  if (value != kSleepResumed && state.sleep.take_note()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoSleepFollowText.size()), kNoSleepFollowText.data());
  }
  if (!state.sleep.suspended()) return;  // nothing was paused (the first reading, or no sleep seen)
  close_all_viewer_slots(state);
  set_owner_suspended(state, false);
  close_all_viewer_slots(state);
  if (workflow.refresh_recovery) workflow.refresh_recovery();
}

std::optional<MeshIdentity> dispatch_mesh_identity(const TargetSnapshot& snapshot, std::string_view mesh) {
  auto row = std::ranges::find(snapshot.rows, mesh, &MeshTargetRow::mesh);
  if (row == snapshot.rows.end()) return std::nullopt;
  return row->identity;
}

// Building a window runs GTK, which may run the workflow's side: the target
// is read again, and a window whose mesh became another incarnation (or went
// away) meanwhile closes at once instead of showing a host it no longer has.
// A confirmed window holds the route (the window binds it itself when it
// can); one that does not gets it, and its host the settings once more.
void confirm_opened_window(ViewerEngineState& state, const HostKey& host, const ViewerSettings& settings,
                           const TargetSnapshot& before, const std::shared_ptr<ViewerWindowHandle>& window,
                           GtkPicture* picture) {
  const TargetSnapshot now = state.feed.ask().value_or(before);
  const std::optional<MeshIdentity> was = dispatch_mesh_identity(before, host.mesh_id);
  const std::optional<MeshIdentity> is = dispatch_mesh_identity(now, host.mesh_id);
  const bool same = (was && is && *was == *is) || (before.stopping && !is);
  if (!same) {
    window->close();
    (void)sync_viewer_targets(state);
    prune_pending_opens(state.opens.pending_opens, dispatch_open_projection(now));
    state.endpoints->prune(dispatch_endpoint_projection(now));
    return;
  }
  auto route = state.tables.input_routes.find(host);
  if (route == state.tables.input_routes.end()) return;  // the window is gone already
  void* native = window->native_window();
  if (route->second.window) {
    glib::ObjectPtr<GObject> current(static_cast<GObject*>(g_weak_ref_get(route->second.window.get())));
    if (current.get() == native) return;
  }
  if (!apply_host_settings_checked(state, host, settings)) {
    if (auto open = state.opens.open_viewers.find(host); open != state.opens.open_viewers.end()) {
      open->second.unapplied = settings;
    }
  }
  route->second.window = weak_object_ref(native);
  route->second.picture = weak_object_ref(picture);
}

void print_open_failure(const char* text) { std::fprintf(stderr, "Native viewer could not open: %s\n", text); }

// Opens (or presents) the host's window; false after a printed failure.
bool open_host_window(ViewerEngine& engine, GtkApplication* application, const ViewerOpenAsk& ask,
                      const ViewerSettings& settings, const TargetSnapshot& snapshot) {
  const std::shared_ptr<ViewerEngineState>& shared = engine.state();
  ViewerEngineState& state = *shared;
  if (state.life.controller_stopped) {
    print_open_failure("native controller stopped");
    return false;
  }
  std::shared_ptr<ViewerWindowHandle> existing;
  {
    auto table = state.tables.windows->borrow();
    if (auto found = table->find(ask.host); found != table->end()) existing = found->second;
  }
  if (existing) {
    existing->present();
    return true;
  }
  glib::ObjectPtr<GtkPicture> picture(state.presenter ? state.presenter->add_viewer_picture(ask.host) : nullptr);
  if (!picture) {
    print_open_failure("native media binding limit");
    return false;
  }
  bool admitted = false;
  if (!state.life.exiting) {
    auto owner = state.cells->owner.borrow();
    admitted = (*owner)->admits_host(ask.host);
  }
  // The endpoint comes before the attachment: attaching the host may start its
  // first session, whose connection looks the endpoint up at once.
  const bool registered = admitted && state.endpoints->register_endpoint(
                                          {ask.host.mesh_id, ask.host.peer_id, ask.control_socket},
                                          dispatch_endpoint_projection(snapshot));
  bool attached = false;
  if (registered) {
    auto owner = state.cells->owner.borrow_mut();
    attached = (*owner)->attach_host(ask.host);
  }
  if (!attached) {
    if (registered) state.endpoints->remove(ask.host);
    state.presenter->remove_viewer_picture(ask.host);
    // Without an endpoint the host's stream could never connect.
    print_open_failure(admitted && !registered ? "desktop endpoint table" : "shared owner admission");
    return false;
  }
  // The picture's frame clock presents its frames, once per frame drawn; the
  // tick ends with the widget or, before it, with the engine.
  (void)install_frame_tick(GTK_WIDGET(picture.get()), state.cells);
  auto token = std::make_shared<int>(0);
  state.tables.input_routes[ask.host] = ViewerInputRoute{token, nullptr, nullptr};
  // The host's stream starts with the window's settings (its sound, cursor,
  // quality); while the owner refuses them the open viewer keeps them for later.
  OpenViewer& open = state.opens.open_viewers[ask.host];
  open = OpenViewer{settings, std::nullopt};
  if (!apply_host_settings_checked(state, ask.host, settings)) open.unapplied = settings;
  std::shared_ptr<ViewerWindowHandle> window;
  if (state.tables.open_window) {
    window = state.tables.open_window(ViewerWindowRequest{ask.host, ask.peer_name, ask.mesh_name, picture.get(),
                                                   application, token},
                               shared);
  }
  if (!window) {
    // Nothing shows the host: it leaves the owner again.
    release_viewer_host(state, ask.host, token);
    print_open_failure("no viewer window");
    return false;
  }
  std::weak_ptr<BorrowCell<ViewerWindowTable>> weak_table = state.tables.windows;
  std::weak_ptr<ViewerWindowHandle> weak_window = window;
  window->on_teardown([weak_table, weak_window, host = ask.host] {
    auto table_cell = weak_table.lock();
    auto dropped = weak_window.lock();
    if (!table_cell) return;
    auto table = table_cell->borrow_mut();
    if (auto found = table->find(host); found != table->end() && found->second == dropped) table->erase(found);
  });
  state.tables.windows->borrow_mut()->insert_or_assign(ask.host, window);
  // The window shows the mesh as this pass's target has it: the mesh may have
  // changed since the last reconciliation without concerning this window.
  if (auto identity = dispatch_mesh_identity(snapshot, ask.host.mesh_id)) {
    state.tables.window_meshes.insert_or_assign(ask.host.mesh_id, *identity);
  }
  confirm_opened_window(state, ask.host, settings, snapshot, window, picture.get());
  return true;
}

void settle_pending_opens(ViewerEngine& engine, GtkApplication* application, const TargetSnapshot& snapshot) {
  ViewerEngineState& state = *engine.state();
  if (state.sleep.suspended() || !engine.services().preferences) return;
  PreferenceShared& preferences = engine.services().preferences->shared();
  std::vector<HostKey> hosts;
  for (const auto& [host, entry] : state.opens.pending_opens.entries) hosts.push_back(host);
  for (const HostKey& host : hosts) {
    auto opening = state.opens.opening_viewers.find(host);
    if (opening == state.opens.opening_viewers.end()) {
      auto ticket = register_preference_entry(preferences, host.mesh_id, host.peer_id);
      if (!ticket) {
        if (ticket.error() == PreferenceRefusal::Busy) continue;  // tried again next pass
        std::fprintf(stderr, "Viewer settings request was refused: %s\n", preference_refusal_name(ticket.error()));
        (void)take_pending_open(state.opens.pending_opens, host);
        continue;
      }
      opening = state.opens.opening_viewers.emplace(host, std::move(*ticket)).first;
    }
    auto status = poll_preference_entry(preferences, opening->second);
    if (!status) {
      if (status.error() == PreferenceRefusal::Busy || status.error() == PreferenceRefusal::NotReady) continue;
      std::fprintf(stderr, "Viewer settings request was refused: %s\n", preference_refusal_name(status.error()));
      (void)take_pending_open(state.opens.pending_opens, host);
      continue;
    }
    if (status->state.kind == EntryState::Kind::Loading) continue;
    std::optional<ViewerOpenAsk> ask = take_pending_open(state.opens.pending_opens, host);
    if (!ask) continue;
    if (status->state.kind == EntryState::Kind::Failed) {
      std::fprintf(stderr, "Viewer settings could not be loaded: %s\n", status->state.error.c_str());
      continue;
    }
    (void)runtime_add_ticket(*state.opens.registry.borrow_mut(), host, opening->second);
    (void)open_host_window(engine, application, *ask, status->state.settings, snapshot);
  }
}

// Windows whose mesh left the rows or came back as another incarnation close.
void reconcile_dispatch_windows(ViewerEngineState& state, const TargetSnapshot& snapshot) {
  for (const auto& [mesh, identity] : state.tables.window_meshes) {
    auto row = std::find_if(snapshot.rows.begin(), snapshot.rows.end(),
                            [&](const MeshTargetRow& r) { return r.mesh == mesh; });
    if (row == snapshot.rows.end() || row->identity != identity) close_mesh_viewer_windows(*state.tables.windows, mesh);
  }
  state.tables.window_meshes.clear();
  for (const MeshTargetRow& row : snapshot.rows) state.tables.window_meshes.emplace(row.mesh, row.identity);
  if (snapshot.stopping) close_all_viewer_windows(*state.tables.windows);
}

// A changed viewport goes to the host stream: withdrawn at once, offered
// after a short settle so a resize in progress sends one offer.
void offer_host_viewport(ViewerEngineState& state, const HostKey& host, const std::optional<ViewerViewport>& viewport) {
  auto owner_cell = state.cells->owner.borrow_mut();
  ViewerOwner& owner = **owner_cell;
  HostEntry* entry = owner.host_entry(host);
  if (!entry || !host_engine_state(*entry)) return;
  with_host_stream(*entry, owner, [&](HostStream& stream, StreamPorts& ports) {
    if (!viewport) {
      withdraw_host_viewport(stream, ports);
      return;
    }
    stream.offered_viewport = viewport;
    if (stream.idle()) return;
    ports.drop_events(stream_timer::kViewportOffer, stream.generation);
    if (stream.start_sent && stream.description_accepted) {
      ports.post_event(stream_timer::kViewportOffer, stream.generation, kViewportOfferSeconds);
    }
  });
}

void sync_window_viewports(ViewerEngineState& state) {
  std::vector<std::pair<HostKey, std::optional<ViewerViewport>>> changed;
  {
    auto table = state.tables.windows->borrow();
    std::erase_if(state.tables.offered_viewports, [&](const auto& item) { return !table->contains(item.first); });
    for (const auto& [host, window] : *table) {
      if (window->closed()) continue;
      std::optional<ViewerViewport> viewport = window->viewport();
      auto [last, inserted] = state.tables.offered_viewports.try_emplace(host, std::nullopt);
      if (!inserted && last->second == viewport) continue;
      if (inserted && !viewport) continue;
      last->second = viewport;
      changed.emplace_back(host, viewport);
    }
  }
  for (const auto& [host, viewport] : changed) offer_host_viewport(state, host, viewport);
}

// A session that this computer's media path ended while its stream was sound
// (the decoder lost its device, or gave up on frames the display kept too
// long) starts again by itself, as "Try Again" would start it: at most
// `kMediaRestartsPerWindow` times within `kMediaRestartWindow` seconds, and
// never once the media worker as a whole has failed.
constexpr size_t kMediaRestartsPerWindow = 2;
constexpr double kMediaRestartWindow = 60.0;

void note_local_media_end(ViewerEngineState& state, const HostKey& host, bool worker_failed) {
  MediaReports::Recovery& recovery = state.media_reports.recoveries[host];
  {
    auto owner = state.cells->owner.borrow_mut();
    HostEntry* entry = (*owner)->host_entry(host);
    const HostEngineState* engine = entry ? host_engine_state(*entry) : nullptr;
    recovery.ended_stream = engine ? std::optional(engine->stream.generation) : std::nullopt;
  }
  const double now = state.life.seconds_since_origin();
  std::erase_if(recovery.restarts, [&](double at) { return now - at >= kMediaRestartWindow; });
  recovery.restart_due = !worker_failed && recovery.restarts.size() < kMediaRestartsPerWindow;
}

// Starts the sessions due again once nothing holds them back: a pending
// revocation or a decoder that has not acknowledged its clear waits; a
// session that moved on meanwhile (the user tried again) needs nothing.
void restart_media_sessions(ViewerEngineState& state) {
  for (auto& [host, recovery] : state.media_reports.recoveries) {
    if (!recovery.restart_due) continue;
    if (media_clear_pending(state, host)) continue;
    bool restarted = false;
    {
      auto owner_cell = state.cells->owner.borrow_mut();
      ViewerOwner& owner = **owner_cell;
      owner.drain_host_revocations();
      if (owner.pending_host_revocation(host)) continue;
      HostEntry* entry = owner.host_entry(host);
      const HostEngineState* engine = entry ? host_engine_state(*entry) : nullptr;
      recovery.restart_due = false;
      if (!engine || engine->stream.controller.phase.kind != desktop::ConnectPhase::Kind::Failed) continue;
      restarted = run_host_action(owner, host, host_action::kTryAgain);
    }
    if (!restarted) continue;
    recovery.restarts.push_back(state.life.seconds_since_origin());
    if (state.presenter) state.presenter->forget_viewer_binding(host);
  }
  std::erase_if(state.media_reports.recoveries,
                [&](const auto& item) { return !state.tables.input_routes.contains(item.first); });
}

// A decoder failure of a host's live session ends that session once: the
// host's sound stops, and the session ends as retryable when the device went
// away (or the whole media worker failed), as final when the stream itself
// cannot be decoded. A retryable end starts again by itself (above).
void report_media_failures(ViewerEngineState& state) {
  if (!state.media) return;
  const std::shared_ptr<MediaShared>& media = state.media->shared();
  std::vector<HostKey> hosts;
  {
    auto table = state.tables.windows->borrow();
    for (const auto& [host, window] : *table) hosts.push_back(host);
  }
  std::erase_if(state.media_reports.failure_reported,
                [&](const auto& item) { return std::ranges::find(hosts, item.first) == hosts.end(); });
  const bool worker_failed = media->with_state([](MediaShared::State& shared, auto&) { return shared.failed; });
  for (const HostKey& host : hosts) {
    std::optional<SessionId> session = find_session_slot_shared(state, host);
    if (!session) continue;
    std::optional<uint8_t> failure;
    if (std::optional<MediaStatus> status = media->media_status(host); status && status->error != kDecoderHealthy) {
      failure = status->error;
    } else if (worker_failed) {
      failure = decoder_code(DecoderError::DeviceLost);
    }
    if (!failure) continue;
    bool retryable = false;
    switch (static_cast<DecoderError>(*failure)) {
      case DecoderError::Unsupported:
      case DecoderError::InvalidData:
      case DecoderError::DecodeFailed: retryable = false; break;
      case DecoderError::DeviceLost:
      case DecoderError::DeviceRestarted: retryable = true; break;
      default: continue;
    }
    auto [reported, inserted] = state.media_reports.failure_reported.try_emplace(host, session->generation);
    if (!inserted && reported->second == session->generation) continue;
    reported->second = session->generation;
    stop_host_audio(*state.audio.table, host);
    bool applied = false;
    {
      auto owner = state.cells->owner.borrow_mut();
      applied = (*owner)->apply_host_state(host, *session, retryable);
    }
    if (applied && retryable) note_local_media_end(state, host, worker_failed);
  }
}

bool same_input_session(const std::optional<SessionId>& a, const std::optional<SessionId>& b) {
  if (!a || !b) return !a && !b;
  return a->token == b->token && a->generation == b->generation;
}

// The host's input parameters as its stream holds them now, and the
// transport they belong to.
struct DispatchInputParameters {
  InputParameters parameters;
  TransportHandle transport;
};

std::optional<DispatchInputParameters> host_input_parameters(ViewerEngineState& state, const HostKey& host) {
  auto owner_cell = state.cells->owner.borrow_mut();
  ViewerOwner& owner = **owner_cell;
  HostEntry* entry = owner.host_entry(host);
  HostEngineState* engine_state = entry ? host_engine_state(*entry) : nullptr;
  std::optional<SpawnedTransport> transport = owner.host_transport(host);
  if (!engine_state || !transport) return std::nullopt;
  const HostStream& stream = engine_state->stream;
  DispatchInputParameters found;
  found.transport = transport->handle;
  found.parameters.inactive = !stream.remote_control_allowed;
  found.parameters.frame_width = stream.format_width;
  found.parameters.frame_height = stream.format_height;
  // The ids are the ones the start record gave the stream (and a display
  // choice since), kept by the stream: the transport's copy is also written
  // by the capture, which may still hold the ids of before the start.
  if (stream.start_sent && !stream.idle()) {
    found.parameters.stream_id = stream.selected.value_or(0);
    found.parameters.generation = stream.stream_id;
  }
  TransportLock lock(*transport->handle);
  found.parameters.description = lock->description;
  return found;
}

// Each open window's input follows its host's live session: one binding per
// session (a replaced one lets go of its input first), the stream's input
// parameters applied whenever they differ from those applied last, and a
// status its handlers reported makes the parameters apply again.
void sync_window_input(ViewerEngineState& state) {
  std::vector<HostKey> hosts;
  for (const auto& [host, route] : state.tables.input_routes) hosts.push_back(host);
  for (const HostKey& host : hosts) {
    auto found = state.tables.input_routes.find(host);
    if (found == state.tables.input_routes.end() || !found->second.window || !found->second.picture) continue;
    ViewerInputRoute& route = found->second;
    glib::ObjectPtr<GObject> window(static_cast<GObject*>(g_weak_ref_get(route.window.get())));
    glib::ObjectPtr<GObject> picture(static_cast<GObject*>(g_weak_ref_get(route.picture.get())));
    if (!window || !picture) continue;
    const std::optional<SessionId> session = find_session_slot_shared(state, host);
    if (route.binding && !same_input_session(route.binding_session, session)) {
      route.focus_lost = input_focus_lost(*route.binding);
      (void)release_viewer_input(*route.binding, release_reason::kBindingReplaced);
      route.binding.reset();
      route.binding_session.reset();
    }
    if (!session) continue;
    std::optional<DispatchInputParameters> input = host_input_parameters(state, host);
    if (!input) continue;
    if (!route.binding) {
      route.binding = viewer_surface_controllers(reinterpret_cast<GtkPicture*>(picture.get()), input->transport,
                                                 route.outcome);
      inhibit_viewer_shortcuts(*route.binding, reinterpret_cast<GtkWindow*>(window.get()));
      if (route.focus_lost) (void)release_viewer_input(*route.binding, release_reason::kCombination);
      route.binding_session = session;
      route.applied_input.reset();
    }
    if (auto open = state.opens.open_viewers.find(host);
        open != state.opens.open_viewers.end() && open->second.reported) {
      set_natural_scrolling(*route.binding, open->second.reported->natural_scroll);
    }
    // A reported status: the host's input is looked at again.
    if (*route.outcome != 0) {
      *route.outcome = 0;
      route.applied_input.reset();
    }
    // Compared by value: whatever moves them (a description, the ids and the
    // remote control a start record gives a restarted stream) applies.
    if (route.applied_input == input->parameters) continue;
    if (sync_input_focus(*route.binding, input->parameters) == InputOutcome{}) {
      route.applied_input = std::move(input->parameters);
    }
  }
}

// A pass would change nothing: the workflow knows the viewer is idle, the
// system's sleep has not moved, every table is at rest (no window, host,
// session, sound or settings exchange under way) and the workflow's rows are
// the very ones the last pass fed. Requests are checked by the caller.
bool dispatch_has_nothing_new(ViewerEngine& engine) {
  ViewerEngineState& state = *engine.state();
  if (!state.feed.told_idle()) return false;
  const std::shared_ptr<SleepState>& sleep = engine.services().sleep;
  if (sleep && state.sleep.changed_since(session_state(*sleep).first)) return false;
  if (!state.opens.at_rest() || !state.tables.at_rest() || !state.media_reports.at_rest() || !state.audio.at_rest()) {
    return false;
  }
  {
    auto owner = state.cells->owner.borrow();
    if (!*owner || !(*owner)->at_rest()) return false;
  }
  return !state.feed.changed_since_fed();
}

}  // namespace

void route_window_input(ViewerEngineState& state, const SinkEvent& event) {
  const auto [host, token, generation] = std::visit(
      [](const auto& e) { return std::tuple<const HostKey&, const SessionTokenRef&, uint64_t>{e.host, e.token, e.generation}; },
      event);
  auto found = state.tables.input_routes.find(host);
  if (found == state.tables.input_routes.end() || !found->second.binding) return;
  ViewerInputRoute& route = found->second;
  if (!route.binding_session || route.binding_session->token != token || route.binding_session->generation != generation) {
    return;  // another session's event
  }
  if (auto* fence = std::get_if<sink_event::PriorityFence>(&event)) {
    const uint8_t reason = fence->reason == 0   ? release_reason::kHostRequestCause0
                           : fence->reason == 4 ? release_reason::kHostRequestCause4
                                                : release_reason::kHostRequest;
    const InputOutcome released = release_viewer_input(*route.binding, reason);
    if (reportable(released)) *route.outcome = released.status;
  } else if (std::holds_alternative<sink_event::StreamNotice>(event)) {
    update_input_state_and_inhibit(*route.binding);
  }
}

std::shared_ptr<GWeakRef> weak_object_ref(gpointer object) { return glib::shared_weak_ref(object); }

bool viewer_engine_busy(const ViewerEngineState& state) {
  return !state.opens.pending_opens.entries.empty() || !state.tables.windows->borrow()->empty();
}

void release_viewer_host(ViewerEngineState& state, const HostKey& host, const std::shared_ptr<const void>& token) {
  auto current = state.tables.input_routes.find(host);
  // A newer window owns the host.
  if (current == state.tables.input_routes.end() || current->second.token != token) return;
  state.tables.input_routes.erase(current);
  {
    auto owner = state.cells->owner.borrow_mut();
    (*owner)->detach_host(host);
  }
  state.audio.table->borrow_mut()->retire_host_audio(host);
  if (state.presenter) state.presenter->remove_viewer_picture(host);
}

void close_mesh_viewer_windows(BorrowCell<ViewerWindowTable>& table, std::string_view mesh) {
  std::vector<std::shared_ptr<ViewerWindowHandle>> closing;
  {
    auto windows = table.borrow();
    for (const auto& [host, window] : *windows) {
      if (host.mesh_id == mesh) closing.push_back(window);
    }
  }
  for (const auto& window : closing) window->close();
}

void close_all_viewer_windows(BorrowCell<ViewerWindowTable>& table) {
  std::set<std::string> meshes;
  {
    auto windows = table.borrow();
    for (const auto& [host, window] : *windows) meshes.insert(host.mesh_id);
  }
  for (const std::string& mesh : meshes) close_mesh_viewer_windows(table, mesh);
}

namespace {

// The steps of a pass, in their order (below).

// Requests for hosts or meshes no longer in the rows are dropped, and so are
// their endpoints; answers the rows' meshes as the open requests see them.
OpenProjection prune_to_targets(ViewerEngineState& state, const TargetSnapshot& snapshot) {
  OpenProjection open_projection = dispatch_open_projection(snapshot);
  prune_pending_opens(state.opens.pending_opens, open_projection);
  state.endpoints->prune(dispatch_endpoint_projection(snapshot));
  return open_projection;
}

// Settings tickets follow the requests and viewers that need them; unsaved
// changes go to the preferences worker.
void sync_preferences(ViewerEngine& engine) {
  if (!engine.services().preferences) return;
  ViewerOpens& opens = engine.state()->opens;
  PreferenceShared& preferences = engine.services().preferences->shared();
  prune_opening_viewers(*engine.state(), preferences,
                        [&](const HostKey& host) { return opens.pending_opens.entries.contains(host); });
  flush_pending_settings(*opens.registry.borrow_mut(), preferences);
  runtime_release_tickets(*opens.registry.borrow_mut(), preferences, opens.open_viewers, opens.opening_viewers);
}

// New requests wait for their host's settings unless sleep holds the
// viewers back; a request whose mesh instance moved is dropped.
void queue_open_requests(ViewerEngineState& state, const DispatchWorkflow& workflow, std::vector<ViewerOpenAsk> asks,
                         const OpenProjection& open_projection) {
  if (state.sleep.suspended()) return;
  for (ViewerOpenAsk& ask : asks) {
    const std::optional<std::string> socket =
        workflow.control_socket_of ? workflow.control_socket_of(ask.host.mesh_id) : std::nullopt;
    if (!socket || *socket != ask.control_socket) continue;  // the instance moved: dropped
    (void)add_pending_open(state.opens.pending_opens, std::move(ask), open_projection);
  }
}

// The open windows follow their targets, the owner's events and sound run,
// the media failures are reported and recovered, and each window's input,
// viewport and settings follow its host.
void keep_windows_in_step(ViewerEngineState& state, const TargetSnapshot& snapshot) {
  reconcile_dispatch_windows(state, snapshot);
  advance_viewer_engine(state);
  report_media_failures(state);
  restart_media_sessions(state);
  sync_window_input(state);
  sync_window_viewports(state);
  sync_open_viewers(state);
}

void refresh_open_windows(ViewerEngineState& state) {
  std::vector<std::shared_ptr<ViewerWindowHandle>> open;
  {
    auto table = state.tables.windows->borrow();
    for (const auto& [host, window] : *table) open.push_back(window);
  }
  for (const auto& window : open) {
    if (!window->closed()) window->refresh();
  }
}

// The workflow hears when the viewer turns busy or idle (its fast refresh).
void report_viewer_activity(ViewerEngineState& state, const DispatchWorkflow& workflow) {
  const bool busy = viewer_engine_busy(state);
  if (state.feed.active_sent() != busy && workflow.set_viewer_active) {
    state.feed.note_active_sent(busy);
    workflow.set_viewer_active(busy);
  }
}

}  // namespace

void viewer_engine_dispatch(ViewerEngine& engine, const DispatchWorkflow& workflow) {
  if (engine.exit_control().state.load() == kViewerEngineRetired) return;
  ViewerEngineState& state = *engine.state();
  std::vector<ViewerOpenAsk> asks = workflow.take_pending_opens ? workflow.take_pending_opens()
                                                                 : std::vector<ViewerOpenAsk>{};
  if (asks.empty() && dispatch_has_nothing_new(engine)) return;
  const TargetSnapshot snapshot = sync_viewer_targets(state);
  if (snapshot.stopping) {
    begin_engine_exit(engine);
    return;
  }
  const OpenProjection open_projection = prune_to_targets(state, snapshot);
  sync_preferences(engine);
  follow_system_sleep(engine, workflow);
  queue_open_requests(state, workflow, std::move(asks), open_projection);
  const glib::ObjectPtr<GtkApplication> application = workflow.application ? workflow.application() : nullptr;
  settle_pending_opens(engine, application.get(), snapshot);
  if (!state.life.controller_stopped) keep_windows_in_step(state, snapshot);
  refresh_open_windows(state);
  report_viewer_activity(state, workflow);
}

}  // namespace corvanta::viewer
