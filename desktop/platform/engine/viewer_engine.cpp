#include "desktop/platform/engine/viewer_engine.hpp"

#include <gdk/gdk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/glib/glib_ptr.hpp"
#include "core/config/meter_unlock.hpp"
#include "desktop/platform/decoder/gst_loading.hpp"
#include "desktop/platform/engine/engine_sink.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

// Nanoseconds since the engine started; saturates rather than wrapping.
TransportClock engine_clock(std::chrono::steady_clock::time_point origin) {
  return [origin] {
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return ns < 0 ? uint64_t{0} : static_cast<uint64_t>(ns);
  };
}

bool engine_meter_unlocked() {
  const config::MeterUnlock* unlock = config::installed_meter_unlock();
  return unlock && config::meter_unlocked(*unlock);
}

// The media worker's wake-ups become at most one pending call on the main
// context; wakes that come while one is scheduled are folded into it. It
// runs at the priority of GTK's drawing, below the windows' pumps, and ticks
// only while no picture is mapped: a mapped picture's frame clock presents
// the newest frame once per frame it draws, and frames presented between its
// ticks would never be drawn, only hold memory the decoder waits for.
struct FrameWake {
  std::atomic<bool> scheduled{false};
  std::weak_ptr<ViewerEngineState> engine;
};

gboolean run_frame_wake(gpointer data) {
  auto wake = glib::unbox<std::shared_ptr<FrameWake>>(data);
  wake->scheduled.store(false);
  auto state = wake->engine.lock();
  if (!state || state->life.exiting || state->cells->owner.borrowed() || state->cells->presenter.borrowed()) {
    return G_SOURCE_REMOVE;
  }
  const FramePresenter* presenter = *state->cells->presenter.borrow();
  if (presenter && !presenter->shows_a_picture()) viewer_frame_tick(*state->cells);
  return G_SOURCE_REMOVE;
}

std::function<void()> frame_wake_sender(std::shared_ptr<FrameWake> wake) {
  return [wake = std::move(wake)] {
    if (wake->scheduled.exchange(true)) return;
    g_idle_add_full(GDK_PRIORITY_REDRAW, run_frame_wake, glib::box(wake),
                    glib::destroy_boxed<std::shared_ptr<FrameWake>>);
  };
}

}  // namespace

AudioWorkerFactory engine_audio_factory(std::shared_ptr<audio::AudioAdmission> admission,
                                        std::shared_ptr<const void> unit_token,
                                        std::chrono::steady_clock::time_point origin) {
  return [admission = std::move(admission), unit_token = std::move(unit_token), origin](
             const std::array<uint64_t, 3>& owner, std::shared_ptr<audio::AudioSequenceLedger> ledger) {
    audio::AudioWorkerStart start;
    start.owner = owner;
    start.admission = admission;
    start.ledger = std::move(ledger);
    start.limits = audio::kEngineAudioLimits;
    start.epoch = origin;
    start.marker = unit_token;
    return audio::spawn_audio_workers(std::move(start));
  };
}

IoResult<ViewerEngine> start_viewer_engine(ViewerServices services, const WorkflowNotifier& workflow) {
  // 1-3: the clock, the endpoints with their connector, the sound workers' factory.
  auto state = std::make_shared<ViewerEngineState>();
  state->life.origin = std::chrono::steady_clock::now();
  state->endpoints = std::make_shared<DesktopEndpoints>();
  auto connector = std::make_shared<DesktopConnector>(state->endpoints, ::geteuid());
  auto admission = std::make_shared<audio::AudioAdmission>(audio::kMaxLiveAudioWorkers);
  std::shared_ptr<const void> unit_token = std::make_shared<int>(0);
  const auto origin = state->life.origin;
  AudioWorkerFactory factory = engine_audio_factory(std::move(admission), std::move(unit_token), origin);

  // 4-6: the decoders this machine has, the media worker, the presenter.
  const bool h265 = probe_decoder_support().h265;
  auto media = MediaWorker::start(kEngineMediaLimits, SystemClock::instance().now());
  if (!media) return std::unexpected(IoError::other(media.error().message));
  state->presenter = std::make_unique<FramePresenter>(media->shared());
  state->media.emplace(std::move(*media));
  *state->cells->presenter.borrow_mut() = state->presenter.get();

  // A later step that fails stops the media worker it started.
  auto fail_after_media = [&state](IoError error) -> IoResult<ViewerEngine> {
    state->media->stop();
    (void)state->media->join();  // the step's own failure is the one to report
    return std::unexpected(std::move(error));
  };

  // 7-8: the sound retirement thread and the audio hub.
  auto retirer = audio::spawn_audio_retirer();
  if (!retirer) return fail_after_media(std::move(retirer.error()));
  state->audio.table = std::make_shared<BorrowCell<ViewerAudioTable>>(
      "viewer audio", ViewerAudioTable(std::move(factory), std::move(retirer->first)));
  state->audio.retirer.emplace(std::move(retirer->second));

  // 9: the owner, whose sink feeds the windows' input, the audio table and
  // the presenter.
  OwnerServices owner_services;
  owner_services.connect = [connector](const HostKey& host) { return connect_desktop_endpoint(*connector, host); };
  owner_services.clock = engine_clock(origin);
  owner_services.engine = std::make_shared<HostStreamEngine>();
  std::weak_ptr<ViewerEngineState> input_state = state;
  owner_services.sink = std::make_unique<ViewerEngineSink>(EngineSinkTargets{
      [input_state](const SinkEvent& event) {
        if (auto engine = input_state.lock()) route_window_input(*engine, event);
      },
      state->audio.table, std::shared_ptr<BorrowCell<FramePresenter*>>(state->cells, &state->cells->presenter)});
  owner_services.meter_unlocked = engine_meter_unlocked;
  auto owner = ViewerOwner::create(std::move(owner_services), h265, true, kEngineOwnerLimits);
  if (!owner) return fail_after_media(std::move(owner.error()));
  state->owner = std::move(*owner);
  *state->cells->owner.borrow_mut() = state->owner.get();

  // 10: the engine state and the projection requester.
  state->feed.set_source(workflow.request_projection);
  std::weak_ptr<ViewerEngineState> weak_state = state;
  state->cells->advance = [weak_state] {
    if (auto engine = weak_state.lock()) advance_viewer_engine(*engine);
  };

  // 11: the frame wake from the media worker.
  auto wake = std::make_shared<FrameWake>();
  wake->engine = state;
  state->presenter->install_frame_notifier(frame_wake_sender(wake));

  // 13: changed settings go to the preference registry.
  state->opens.change_listener = [weak_state](const HostKey& host, const ViewerSettings& settings) {
    if (auto engine = weak_state.lock()) runtime_record_change(*engine->opens.registry.borrow_mut(), host, settings);
  };

  ViewerEngine engine(std::move(services), std::move(state));
  // 14: the workflow's quit waits for this flag.
  engine.exit_waiter_ = std::make_shared<std::atomic<bool>>(false);
  engine.exit_->completed = engine.exit_waiter_;
  if (!workflow.register_exit_waiter || !workflow.register_exit_waiter(engine.exit_waiter_)) {
    return std::unexpected(IoError::other(kExitOwnerRefused));
  }
  return engine;
}

void advance_viewer_engine(ViewerEngineState& state) {
  {
    auto owner = state.cells->owner.borrow_mut();
    (*owner)->pump_session_events();
  }
  sync_all_audio(state);
}

void begin_engine_exit(ViewerEngine& engine) {
  std::shared_ptr<ViewerEngineState> state = engine.state();
  begin_viewer_exit(engine.exit_control(), [&] {
    std::optional<PreferenceWorker>& preferences = engine.services().preferences;
    ViewerExitParts parts{take_final_settings(*state->opens.registry.borrow_mut()), std::move(preferences),
                          collect_media_retirement(*state), {}};
    preferences.reset();
    return parts;
  });
}

bool poll_engine_exit(ViewerEngine& engine) { return poll_viewer_exit(engine.exit_control()); }

ViewerEngine::~ViewerEngine() {
  if (!state_) return;  // moved from
  if (exit_ && exit_->state.load() == kViewerEngineRetired) return;
  // Dropped without the orderly exit: the media still runs and is retired
  // off the main thread.
  if (!state_->media && !state_->audio.retirer) return;
  spawn_viewer_teardown(collect_media_retirement(*state_));
}

}  // namespace corvanta::viewer
