#pragma once
// The viewer engine: the long-lived services of remote desktop viewing on
// the GTK main thread (the viewer owner with its sessions, the frame
// presenter over the media worker, the audio table over its workers and
// retirement thread, the preference registry) and the glue that lets their
// threads wake the main thread. Built once from the start-up worker's
// services; retired by the quit sequence through `begin_engine_exit`, or
// torn down on a thread of its own when it is dropped without that exit.

#include <glib-object.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/cell/borrow_cell.hpp"
#include "core/base/io_error.hpp"
#include "core/base/shared_value.hpp"
#include "core/control/mesh_target.hpp"
#include "desktop/platform/audio/audio_retirer.hpp"
#include "desktop/platform/audio/audio_workers.hpp"
#include "desktop/platform/engine/viewer_audio_table.hpp"
#include "desktop/platform/engine/viewer_exit.hpp"
#include "desktop/platform/engine/viewer_services.hpp"
#include "desktop/platform/engine/viewer_window_handle.hpp"
#include "desktop/core/pending_opens.hpp"
#include "desktop/platform/media_worker/media_worker.hpp"
#include "desktop/platform/preferences/preference_registry.hpp"
#include "desktop/platform/presenter/frame_presenter.hpp"
#include "desktop/platform/presenter/frame_tick.hpp"
#include "desktop/platform/window/viewer_input_binding.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {

inline constexpr char kExitOwnerRefused[] = "viewer exit owner was already registered or quitting";

// Limits fixed when the engine is built. The owner's host limit is the one
// a user meets ("shared owner admission"); the picture table holds more, so
// it only bounds bindings that outlive their host.
inline constexpr OwnerLimits kEngineOwnerLimits{8, 8, 32};
inline constexpr MediaWorkerLimits kEngineMediaLimits{.max_sessions = 16};

// One mesh's row of the workflow's viewer projection, as the engine reads it.
struct MeshTargetRow {
  std::string mesh;
  MeshIdentity identity;          // (first 8 bytes of the daemon id, big-endian; its value)
  bool fresh = false;             // the row reflects a refresh newer than the engine's request
  uint64_t generation = 0;        // that refresh's generation
  uint8_t mesh_state = 0;         // the row's state byte (3: running)
  std::optional<control::MeshTarget> record;
};

// Its rows are shared: the workflow's notifier hands out one list per
// publication, so a pass can tell unchanged rows without looking at them.
struct TargetSnapshot {
  uint64_t sequence = 0;
  SharedList<MeshTargetRow> rows;
  bool stopping = false;
};

// The window shell's handle on the workflow, as the engine uses it.
struct WorkflowNotifier {
  // False when an exit waiter is registered already or quitting has begun.
  std::function<bool(std::shared_ptr<std::atomic<bool>>)> register_exit_waiter;
  // Raises the requested projection sequence and answers the current rows.
  std::function<TargetSnapshot(uint64_t)> request_projection;
};

using ViewerWindowTable = std::map<HostKey, std::shared_ptr<ViewerWindowHandle>>;

// The route of an open window: its token (only the window holding it may
// change the route) and weak references to its GTK window and picture (none
// until the opened window was confirmed for its target).
struct ViewerInputRoute {
  std::shared_ptr<const void> token;
  std::shared_ptr<GWeakRef> window;
  std::shared_ptr<GWeakRef> picture;
  // The input binding of the window's live session, the session it was built
  // for, the input parameters it took last, a focus loss carried over from a
  // replaced binding, and the status its handlers reported.
  std::shared_ptr<ViewerInputBinding> binding;
  std::optional<SessionId> binding_session;
  std::optional<InputParameters> applied_input;
  bool focus_lost = false;
  InputOutcomeCell outcome = std::make_shared<uint8_t>(0);
};
std::shared_ptr<GWeakRef> weak_object_ref(gpointer object);

// An open viewer: the settings it last reported to the preference registry,
// and the window's settings while the owner still refuses them (a revocation
// of the host's previous session is pending): they are applied once it clears.
struct OpenViewer {
  std::optional<ViewerSettings> reported;
  std::optional<ViewerSettings> unapplied;
};

// The engine's state, split by owner. Every owner below is touched only on
// the GTK main thread (the dispatch pass, the frame tick, the window links
// and the quit sequence all run there); none takes a lock. What differs is
// who writes it, which each owner says at its top. The dispatch pass asks
// the owners that move by themselves "changed since N?" and the tables
// whether they are at rest, so an idle pass can return at once.

// The target feed: where the workflow's rows come from, what the last pass
// fed the owner, and what the workflow was last told of the viewer.
// Written by the dispatch's target sync (viewer_sync.cpp) and by the sleep
// follower, which raises the session generation; the source is set once when
// the engine is built. Its counter is the fed snapshot's sequence.
class TargetFeed {
 public:
  void set_source(std::function<TargetSnapshot(uint64_t)> source) { source_ = std::move(source); }
  // The workflow's rows now (which raises its requested sequence); none
  // without a source.
  std::optional<TargetSnapshot> ask() const {
    if (!source_) return std::nullopt;
    return source_(session_generation_);
  }
  uint64_t session_generation() const { return session_generation_; }
  // Raised by sleep changes; 0 until one.
  void raise_session_generation() { ++session_generation_; }

  const std::optional<TargetSnapshot>& fed() const { return fed_; }
  void record_fed(TargetSnapshot snapshot) { fed_ = std::move(snapshot); }
  // Each fed mesh with its identity pair.
  std::map<std::string, MeshIdentity, std::less<>>& meshes() { return meshes_; }
  const std::map<std::string, MeshIdentity, std::less<>>& meshes() const { return meshes_; }

  // Whether the workflow's rows moved since the last pass fed them: false
  // only when they are the very rows fed (shared, same sequence and stop).
  // Asks the workflow (without a fed snapshot or a source it answers true
  // at once), so it is the last question of an idle check.
  bool changed_since_fed() const {
    if (!fed_ || !source_) return true;
    const TargetSnapshot current = source_(session_generation_);
    return !(current.rows.shares(fed_->rows) && current.sequence == fed_->sequence &&
             current.stopping == fed_->stopping);
  }

  // The viewer activity last sent to the workflow (none before the first).
  const std::optional<bool>& active_sent() const { return active_sent_; }
  void note_active_sent(bool active) { active_sent_ = active; }
  // The workflow has been told the viewer is idle.
  bool told_idle() const { return active_sent_ == std::optional<bool>(false); }

 private:
  std::function<TargetSnapshot(uint64_t)> source_;
  uint64_t session_generation_ = 0;
  // The snapshot the last pass fed: a pass with the same rows and nothing in
  // flight has nothing to do.
  std::optional<TargetSnapshot> fed_;
  std::map<std::string, MeshIdentity, std::less<>> meshes_;
  std::optional<bool> active_sent_;
};

// The sleep follower: the system sleep counter as last read, whether sleep
// holds the viewers back, and whether the "cannot follow sleep" note was
// printed. Written only by the dispatch's sleep step; the counter it is
// compared with is the sleep watch's (its own thread moves that one).
class SleepFollower {
 public:
  bool changed_since(uint64_t counter) const { return counter != counter_; }
  void note_read(uint64_t counter) { counter_ = counter; }
  bool suspended() const { return suspended_; }
  void set_suspended(bool suspended) { suspended_ = suspended; }
  // True the first time only: the note is printed once.
  bool take_note() { return !std::exchange(note_printed_, true); }

 private:
  uint64_t counter_ = 0;
  bool suspended_ = false;
  bool note_printed_ = false;
};

// The opens and preferences: requests waiting for their host's settings,
// the settings tickets of hosts opening and open, and the registry of
// unsaved changes. Written by the dispatch's open steps and the settings
// sync; the window links record changes through `change_listener` and read
// `open_viewers`.
struct ViewerOpens {
  PendingOpens<ViewerOpenAsk> pending_opens;
  std::map<HostKey, PreferenceTicket> opening_viewers;
  std::map<HostKey, OpenViewer> open_viewers;
  BorrowCell<PreferenceRegistry> registry{"preference registry"};
  // Tells the registry of a host's changed settings; empty until the engine is built.
  std::function<void(const HostKey&, const ViewerSettings&)> change_listener;

  // No request waits, no viewer opens or is open, no ticket is held and no
  // change waits to be saved.
  bool at_rest() const {
    if (!pending_opens.entries.empty() || !opening_viewers.empty() || !open_viewers.empty()) return false;
    auto held = registry.borrow();
    return held->tickets.empty() && held->pending.empty();
  }
};

// The window table: the open windows, each host's input route (its current
// window token), the meshes the open windows were last checked against,
// the viewport last offered per host, and the window builder.
// The dispatch pass writes the routes, meshes and viewports; the table is
// shared (a window's teardown takes its own entry out) and is lent by
// borrow, never held across GTK calls; a window link releases its host's
// route through `release_viewer_host`.
struct WindowTables {
  std::shared_ptr<BorrowCell<ViewerWindowTable>> windows =
      std::make_shared<BorrowCell<ViewerWindowTable>>("viewer windows");
  std::map<HostKey, ViewerInputRoute> input_routes;
  std::map<std::string, MeshIdentity, std::less<>> window_meshes;
  std::map<HostKey, std::optional<ViewerViewport>> offered_viewports;
  ViewerWindowOpener open_window;

  // No window is open, routed or offered a viewport.
  bool at_rest() const {
    return input_routes.empty() && offered_viewports.empty() && windows->borrow()->empty();
  }
};

// The media reports: what the dispatch's media steps remember between
// passes. Written only by those steps; a window link clears a host's
// recovery when the user tries again.
struct MediaReports {
  // The session generation whose media failure was last reported per host.
  std::map<HostKey, uint64_t> failure_reported;
  // Sessions that this computer's media path ended, per host: the stream
  // generation it ended last (its card says so), whether that session is to
  // start again by itself, and when the last such restarts ran (seconds since
  // the engine's origin).
  struct Recovery {
    std::optional<uint64_t> ended_stream;
    bool restart_due = false;
    std::deque<double> restarts;
  };
  std::map<HostKey, Recovery> recoveries;

  // No failure is remembered for an open host.
  bool at_rest() const { return failure_reported.empty(); }
};

// The audio hub: the table of each host's sound with the retirement thread.
// The table is lent by borrow to the sound pass, the window links and the
// exit; its workers and the retirer run threads of their own behind it.
struct AudioHub {
  std::shared_ptr<BorrowCell<ViewerAudioTable>> table;
  std::optional<audio::AudioRetirer> retirer;
  std::vector<HostKey> hosts;  // reused by every sound pass

  bool at_rest() const { return table->borrow()->idle(); }
};

// The lifecycle: the engine's clock origin and how far its end has come.
// Set by the target sync (the owner's shutdown), the quit sequence and
// exit (exiting, controller stopped); read by every step.
struct EngineLifecycle {
  std::chrono::steady_clock::time_point origin;
  bool shutdown_begun = false;  // the owner's shutdown began
  bool exiting = false;
  bool controller_stopped = false;

  double seconds_since_origin() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
  }
};

struct ViewerEngineState {
  TargetFeed feed;
  SleepFollower sleep;
  ViewerOpens opens;
  WindowTables tables;
  MediaReports media_reports;
  AudioHub audio;
  EngineLifecycle life;
  // The long-lived services: the desktop endpoints, the media worker, the
  // frame presenter and the session owner. Built with the engine, retired by
  // its exit; the owner and the presenter are lent through `cells` to the
  // frame tick and every pass, and are asked whether they are at rest.
  std::shared_ptr<DesktopEndpoints> endpoints;
  std::optional<MediaWorker> media;
  std::unique_ptr<FramePresenter> presenter;
  std::unique_ptr<ViewerOwner> owner;
  std::shared_ptr<FrameTickEngine> cells = std::make_shared<FrameTickEngine>();
};

class ViewerEngine {
 public:
  ViewerEngine(ViewerEngine&&) noexcept = default;
  ViewerEngine& operator=(ViewerEngine&&) = delete;
  // Without the orderly exit, the media part is torn down on a thread of its own.
  ~ViewerEngine();

  const std::shared_ptr<ViewerEngineState>& state() const { return state_; }
  ViewerServices& services() { return services_; }
  const std::shared_ptr<std::atomic<bool>>& exit_waiter() const { return exit_waiter_; }
  ViewerExitControl& exit_control() { return *exit_; }

 private:
  friend IoResult<ViewerEngine> start_viewer_engine(ViewerServices services, const WorkflowNotifier& workflow);
  ViewerEngine(ViewerServices services, std::shared_ptr<ViewerEngineState> state)
      : services_(std::move(services)), state_(std::move(state)) {}

  ViewerServices services_;
  std::shared_ptr<ViewerEngineState> state_;
  std::shared_ptr<std::atomic<bool>> exit_waiter_;
  std::unique_ptr<ViewerExitControl> exit_ = std::make_unique<ViewerExitControl>();
};

// Starts sound workers under one admission limit, each stamped with the
// engine's unit token and clock origin.
AudioWorkerFactory engine_audio_factory(std::shared_ptr<audio::AudioAdmission> admission,
                                        std::shared_ptr<const void> unit_token,
                                        std::chrono::steady_clock::time_point origin);

// Called at most once, on the GTK main thread.
IoResult<ViewerEngine> start_viewer_engine(ViewerServices services, const WorkflowNotifier& workflow);

// One step of the engine: the owner's session event pump, then every
// host's sound. The frame tick runs it first.
void advance_viewer_engine(ViewerEngineState& state);

// The windows' side of what the owner's pump delivers: a fence lets go of the
// input of the window whose session it names (a host request), a stream
// notice lets its input state look at the stream again.
void route_window_input(ViewerEngineState& state, const SinkEvent& event);

// The quit sequence's side: retires the engine and starts its exit thread
// (once); the poll answers true once that exit finished.
void begin_engine_exit(ViewerEngine& engine);
bool poll_engine_exit(ViewerEngine& engine);

}  // namespace corvanta::viewer
