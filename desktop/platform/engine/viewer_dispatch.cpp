#include "desktop/platform/engine/viewer_dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/glib/glib_ptr.hpp"
#include "desktop/platform/engine/viewer_link_actions.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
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
  ++state.session_generation;
}

void set_owner_suspended(ViewerEngineState& state, bool suspended) {
  state.suspended = suspended;
  auto owner_cell = state.cells->owner.borrow_mut();
  (*owner_cell)->set_suspended(suspended);
}

void follow_system_sleep(ViewerEngine& engine, const DispatchWorkflow& workflow) {
  ViewerEngineState& state = *engine.state();
  if (!engine.services().sleep) return;
  const auto [counter, value] = platform::session_state(*engine.services().sleep);
  if (counter == state.sleep_counter) return;
  state.sleep_counter = counter;
  if (value == platform::kSleepUnknown) return;
  if (value == platform::kSleepStarting) {
    set_owner_suspended(state, true);
    close_all_viewer_slots(state);
    return;
  }
  // Without sleep signals the viewers cannot be paused at all: they stay
  // usable rather than held back for a wake that never comes.
  if (value != platform::kSleepResumed && !state.sleep_note_printed) {
    state.sleep_note_printed = true;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoSleepFollowText.size()), kNoSleepFollowText.data());
  }
  if (!state.suspended) return;  // nothing was paused (the first reading, or no sleep seen)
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
  const TargetSnapshot now = state.request_projection ? state.request_projection(state.session_generation) : before;
  const std::optional<MeshIdentity> was = dispatch_mesh_identity(before, host.mesh_id);
  const std::optional<MeshIdentity> is = dispatch_mesh_identity(now, host.mesh_id);
  const bool same = (was && is && *was == *is) || (before.stopping && !is);
  if (!same) {
    window->close();
    (void)sync_viewer_targets(state);
    prune_pending_opens(state.pending_opens, dispatch_open_projection(now));
    state.endpoints->prune(dispatch_endpoint_projection(now));
    return;
  }
  auto route = state.input_routes.find(host);
  if (route == state.input_routes.end()) return;  // the window is gone already
  void* native = window->native_window();
  if (route->second.window) {
    glib::ObjectPtr<GObject> current(static_cast<GObject*>(g_weak_ref_get(route->second.window.get())));
    if (current.get() == native) return;
  }
  if (!apply_host_settings_checked(state, host, settings)) {
    if (auto open = state.open_viewers.find(host); open != state.open_viewers.end()) open->second.unapplied = settings;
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
  if (state.controller_stopped) {
    print_open_failure("native controller stopped");
    return false;
  }
  std::shared_ptr<ViewerWindowHandle> existing;
  {
    auto table = state.windows->borrow();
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
  if (!state.exiting) {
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
  auto token = std::make_shared<int>(0);
  state.input_routes[ask.host] = ViewerInputRoute{token, nullptr, nullptr};
  // The host's stream starts with the window's settings (its sound, cursor,
  // quality); while the owner refuses them the open viewer keeps them for later.
  OpenViewer& open = state.open_viewers[ask.host];
  open = OpenViewer{settings, std::nullopt};
  if (!apply_host_settings_checked(state, ask.host, settings)) open.unapplied = settings;
  std::shared_ptr<ViewerWindowHandle> window;
  if (state.open_window) {
    window = state.open_window(ViewerWindowRequest{ask.host, ask.peer_name, ask.mesh_name, picture.get(),
                                                   application, token},
                               shared);
  }
  if (!window) {
    // Nothing shows the host: it leaves the owner again.
    release_viewer_host(state, ask.host, token);
    print_open_failure("no viewer window");
    return false;
  }
  std::weak_ptr<BorrowCell<ViewerWindowTable>> weak_table = state.windows;
  std::weak_ptr<ViewerWindowHandle> weak_window = window;
  window->on_teardown([weak_table, weak_window, host = ask.host] {
    auto table_cell = weak_table.lock();
    auto dropped = weak_window.lock();
    if (!table_cell) return;
    auto table = table_cell->borrow_mut();
    if (auto found = table->find(host); found != table->end() && found->second == dropped) table->erase(found);
  });
  state.windows->borrow_mut()->insert_or_assign(ask.host, window);
  // The window shows the mesh as this pass's target has it: the mesh may have
  // changed since the last reconciliation without concerning this window.
  if (auto identity = dispatch_mesh_identity(snapshot, ask.host.mesh_id)) {
    state.window_meshes.insert_or_assign(ask.host.mesh_id, *identity);
  }
  confirm_opened_window(state, ask.host, settings, snapshot, window, picture.get());
  return true;
}

void settle_pending_opens(ViewerEngine& engine, GtkApplication* application, const TargetSnapshot& snapshot) {
  ViewerEngineState& state = *engine.state();
  if (state.suspended || !engine.services().preferences) return;
  PreferenceShared& preferences = engine.services().preferences->shared();
  std::vector<HostKey> hosts;
  for (const auto& [host, entry] : state.pending_opens.entries) hosts.push_back(host);
  for (const HostKey& host : hosts) {
    auto opening = state.opening_viewers.find(host);
    if (opening == state.opening_viewers.end()) {
      auto ticket = register_preference_entry(preferences, host.mesh_id, host.peer_id);
      if (!ticket) {
        if (ticket.error() == PreferenceRefusal::Busy) continue;  // tried again next pass
        std::fprintf(stderr, "Viewer settings request was refused: %s\n", preference_refusal_name(ticket.error()));
        (void)take_pending_open(state.pending_opens, host);
        continue;
      }
      opening = state.opening_viewers.emplace(host, std::move(*ticket)).first;
    }
    auto status = poll_preference_entry(preferences, opening->second);
    if (!status) {
      if (status.error() == PreferenceRefusal::Busy || status.error() == PreferenceRefusal::NotReady) continue;
      std::fprintf(stderr, "Viewer settings request was refused: %s\n", preference_refusal_name(status.error()));
      (void)take_pending_open(state.pending_opens, host);
      continue;
    }
    if (status->state.kind == EntryState::Kind::Loading) continue;
    std::optional<ViewerOpenAsk> ask = take_pending_open(state.pending_opens, host);
    if (!ask) continue;
    if (status->state.kind == EntryState::Kind::Failed) {
      std::fprintf(stderr, "Viewer settings could not be loaded: %s\n", status->state.error.c_str());
      continue;
    }
    (void)runtime_add_ticket(*state.registry.borrow_mut(), host, opening->second);
    (void)open_host_window(engine, application, *ask, status->state.settings, snapshot);
  }
}

// Windows whose mesh left the rows or came back as another incarnation close.
void reconcile_dispatch_windows(ViewerEngineState& state, const TargetSnapshot& snapshot) {
  for (const auto& [mesh, identity] : state.window_meshes) {
    auto row = std::find_if(snapshot.rows.begin(), snapshot.rows.end(),
                            [&](const MeshTargetRow& r) { return r.mesh == mesh; });
    if (row == snapshot.rows.end() || row->identity != identity) close_mesh_viewer_windows(*state.windows, mesh);
  }
  state.window_meshes.clear();
  for (const MeshTargetRow& row : snapshot.rows) state.window_meshes.emplace(row.mesh, row.identity);
  if (snapshot.stopping) close_all_viewer_windows(*state.windows);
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
    auto table = state.windows->borrow();
    std::erase_if(state.offered_viewports, [&](const auto& item) { return !table->contains(item.first); });
    for (const auto& [host, window] : *table) {
      if (window->closed()) continue;
      std::optional<ViewerViewport> viewport = window->viewport();
      auto [last, inserted] = state.offered_viewports.try_emplace(host, std::nullopt);
      if (!inserted && last->second == viewport) continue;
      if (inserted && !viewport) continue;
      last->second = viewport;
      changed.emplace_back(host, viewport);
    }
  }
  for (const auto& [host, viewport] : changed) offer_host_viewport(state, host, viewport);
}

double engine_seconds(const ViewerEngineState& state) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - state.origin).count();
}

// A session that this computer's media path ended while its stream was sound
// (the decoder lost its device, or gave up on frames the display kept too
// long) starts again by itself, as "Try Again" would start it: at most
// `kMediaRestartsPerWindow` times within `kMediaRestartWindow` seconds, and
// never once the media worker as a whole has failed.
constexpr size_t kMediaRestartsPerWindow = 2;
constexpr double kMediaRestartWindow = 60.0;

void note_local_media_end(ViewerEngineState& state, const HostKey& host, bool worker_failed) {
  ViewerEngineState::MediaRecovery& recovery = state.media_recoveries[host];
  {
    auto owner = state.cells->owner.borrow_mut();
    HostEntry* entry = (*owner)->host_entry(host);
    const HostEngineState* engine = entry ? host_engine_state(*entry) : nullptr;
    recovery.ended_stream = engine ? std::optional(engine->stream.generation) : std::nullopt;
  }
  const double now = engine_seconds(state);
  std::erase_if(recovery.restarts, [&](double at) { return now - at >= kMediaRestartWindow; });
  recovery.restart_due = !worker_failed && recovery.restarts.size() < kMediaRestartsPerWindow;
}

// Starts the sessions due again once nothing holds them back: a pending
// revocation or a decoder that has not acknowledged its clear waits; a
// session that moved on meanwhile (the user tried again) needs nothing.
void restart_media_sessions(ViewerEngineState& state) {
  for (auto& [host, recovery] : state.media_recoveries) {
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
    recovery.restarts.push_back(engine_seconds(state));
    if (state.presenter) state.presenter->forget_viewer_binding(host);
  }
  std::erase_if(state.media_recoveries, [&](const auto& item) { return !state.input_routes.contains(item.first); });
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
    auto table = state.windows->borrow();
    for (const auto& [host, window] : *table) hosts.push_back(host);
  }
  std::erase_if(state.media_failure_reported,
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
    auto [reported, inserted] = state.media_failure_reported.try_emplace(host, session->generation);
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
  for (const auto& [host, route] : state.input_routes) hosts.push_back(host);
  for (const HostKey& host : hosts) {
    auto found = state.input_routes.find(host);
    if (found == state.input_routes.end() || !found->second.window || !found->second.picture) continue;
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
    if (auto open = state.open_viewers.find(host); open != state.open_viewers.end() && open->second.reported) {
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

// A pass would change nothing: the workflow's rows are the very ones the
// last pass fed, the system's sleep has not moved, and no window, host,
// session, sound or settings exchange is under way. Requests are checked by
// the caller.
bool dispatch_has_nothing_new(ViewerEngine& engine) {
  ViewerEngineState& state = *engine.state();
  if (!state.fed || !state.request_projection || state.viewer_active_sent != std::optional<bool>(false)) return false;
  if (engine.services().sleep && platform::session_state(*engine.services().sleep).first != state.sleep_counter) {
    return false;
  }
  const bool idle = state.pending_opens.entries.empty() && state.opening_viewers.empty() &&
                    state.open_viewers.empty() && state.input_routes.empty() && state.offered_viewports.empty() &&
                    state.media_failure_reported.empty() && state.windows->borrow()->empty() &&
                    state.audio.table->borrow()->idle();
  if (!idle) return false;
  {
    auto owner = state.cells->owner.borrow();
    if (!*owner || !(*owner)->at_rest()) return false;
  }
  {
    auto registry = state.registry.borrow();
    if (!registry->tickets.empty() || !registry->pending.empty()) return false;
  }
  const TargetSnapshot current = state.request_projection(state.session_generation);
  return current.rows.shares(state.fed->rows) && current.sequence == state.fed->sequence &&
         current.stopping == state.fed->stopping;
}

}  // namespace

void route_window_input(ViewerEngineState& state, const SinkEvent& event) {
  const auto [host, token, generation] = std::visit(
      [](const auto& e) { return std::tuple<const HostKey&, const SessionTokenRef&, uint64_t>{e.host, e.token, e.generation}; },
      event);
  auto found = state.input_routes.find(host);
  if (found == state.input_routes.end() || !found->second.binding) return;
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
  return !state.pending_opens.entries.empty() || !state.windows->borrow()->empty();
}

void release_viewer_host(ViewerEngineState& state, const HostKey& host, const std::shared_ptr<const void>& token) {
  auto current = state.input_routes.find(host);
  if (current == state.input_routes.end() || current->second.token != token) return;  // a newer window owns the host
  state.input_routes.erase(current);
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

void viewer_engine_dispatch(ViewerEngine& engine, const DispatchWorkflow& workflow) {
  if (engine.exit_control().state.load() == kViewerEngineRetired) return;
  ViewerEngineState& state = *engine.state();
  std::vector<ViewerOpenAsk> asks = workflow.take_pending_opens ? workflow.take_pending_opens()
                                                                 : std::vector<ViewerOpenAsk>{};
  if (asks.empty() && dispatch_has_nothing_new(engine)) return;
  TargetSnapshot snapshot = sync_viewer_targets(state);
  if (snapshot.stopping) {
    begin_engine_exit(engine);
    return;
  }
  const OpenProjection open_projection = dispatch_open_projection(snapshot);
  prune_pending_opens(state.pending_opens, open_projection);
  state.endpoints->prune(dispatch_endpoint_projection(snapshot));

  if (engine.services().preferences) {
    PreferenceShared& preferences = engine.services().preferences->shared();
    prune_opening_viewers(state, preferences,
                          [&](const HostKey& host) { return state.pending_opens.entries.contains(host); });
    flush_pending_settings(*state.registry.borrow_mut(), preferences);
    runtime_release_tickets(*state.registry.borrow_mut(), preferences, state.open_viewers, state.opening_viewers);
  }

  follow_system_sleep(engine, workflow);

  if (!state.suspended) {
    for (ViewerOpenAsk& ask : asks) {
      const std::optional<std::string> socket =
          workflow.control_socket_of ? workflow.control_socket_of(ask.host.mesh_id) : std::nullopt;
      if (!socket || *socket != ask.control_socket) continue;  // the instance moved: dropped
      (void)add_pending_open(state.pending_opens, std::move(ask), open_projection);
    }
  }

  const glib::ObjectPtr<GtkApplication> application = workflow.application ? workflow.application() : nullptr;
  settle_pending_opens(engine, application.get(), snapshot);

  if (!state.controller_stopped) {
    reconcile_dispatch_windows(state, snapshot);
    advance_viewer_engine(state);
    report_media_failures(state);
    restart_media_sessions(state);
    sync_window_input(state);
    sync_window_viewports(state);
    sync_open_viewers(state);
  }

  std::vector<std::shared_ptr<ViewerWindowHandle>> open;
  {
    auto table = state.windows->borrow();
    for (const auto& [host, window] : *table) open.push_back(window);
  }
  for (const auto& window : open) {
    if (!window->closed()) window->refresh();
  }

  const bool busy = viewer_engine_busy(state);
  if (state.viewer_active_sent != busy && workflow.set_viewer_active) {
    state.viewer_active_sent = busy;
    workflow.set_viewer_active(busy);
  }
}

}  // namespace corvanta::viewer
