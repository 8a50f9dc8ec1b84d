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

// The audio hub: the table of each host's sound with the retirement thread.
struct AudioHub {
  std::shared_ptr<BorrowCell<ViewerAudioTable>> table;
  std::optional<audio::AudioRetirer> retirer;
};

// The engine state: only the GTK main thread touches it.
struct ViewerEngineState {
  std::chrono::steady_clock::time_point origin;
  AudioHub audio;
  std::function<TargetSnapshot(uint64_t)> request_projection;
  uint64_t session_generation = 0;  // raised by sleep changes; 0 until one
  std::shared_ptr<DesktopEndpoints> endpoints;
  std::optional<MediaWorker> media;
  std::unique_ptr<FramePresenter> presenter;
  std::unique_ptr<ViewerOwner> owner;
  // Lends the owner and the presenter to the frame tick and every pass.
  std::shared_ptr<FrameTickEngine> cells = std::make_shared<FrameTickEngine>();
  std::shared_ptr<BorrowCell<ViewerWindowTable>> windows =
      std::make_shared<BorrowCell<ViewerWindowTable>>("viewer windows");
  BorrowCell<PreferenceRegistry> registry{"preference registry"};
  // Tells the registry of a host's changed settings; empty until the engine is built.
  std::function<void(const HostKey&, const ViewerSettings&)> change_listener;
  std::map<HostKey, PreferenceTicket> opening_viewers;
  std::map<HostKey, OpenViewer> open_viewers;
  // The target feed: each fed mesh with its identity pair, and whether the
  // owner's shutdown began.
  std::map<std::string, MeshIdentity, std::less<>> fed_meshes;
  // The snapshot the last pass fed: a pass with the same rows and nothing in
  // flight has nothing to do.
  std::optional<TargetSnapshot> fed;
  bool shutdown_begun = false;
  bool exiting = false;
  bool controller_stopped = false;
  std::vector<HostKey> audio_hosts;  // reused by every sound pass
  // The dispatch's tables: requests waiting for their host's settings, the
  // window builder, each host's current window token, and the meshes (with
  // their identity pairs) the open windows were last checked against.
  PendingOpens<ViewerOpenAsk> pending_opens;
  ViewerWindowOpener open_window;
  std::map<HostKey, ViewerInputRoute> input_routes;
  std::map<std::string, MeshIdentity, std::less<>> window_meshes;
  // The system sleep as last read, and whether it holds the viewers back.
  uint64_t sleep_counter = 0;
  bool suspended = false;
  bool sleep_note_printed = false;
  std::optional<bool> viewer_active_sent;
  // The viewport last offered for each open window's host.
  std::map<HostKey, std::optional<ViewerViewport>> offered_viewports;
  // The session generation whose media failure was last reported per host.
  std::map<HostKey, uint64_t> media_failure_reported;
  // Sessions that this computer's media path ended, per host: the stream
  // generation it ended last (its card says so), whether that session is to
  // start again by itself, and when the last such restarts ran (seconds since
  // `origin`).
  struct MediaRecovery {
    std::optional<uint64_t> ended_stream;
    bool restart_due = false;
    std::deque<double> restarts;
  };
  std::map<HostKey, MediaRecovery> media_recoveries;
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
