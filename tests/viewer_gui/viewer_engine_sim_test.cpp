// The viewer engine as the application builds it, against the stand-in
// daemon with no window: fed the demo mesh's row, it opens a session for a
// host that shares its desktop; its frame tick plays the host's sound into
// the file device, follows the mute switch and the stop, drops the sound of
// an ended session, opens nothing while sound is off, and its exit retires
// every thread without a word on standard error.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/sim_daemon.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::eventually;

// Runs a viewer engine against a simulated daemon inside a temporary directory, so a test can
// drive it step by step. HOME must already point at dir when start() is called; start() then
// brings up the daemon, the engine and one attached host, whose key the later lookups share. From
// there tick() advances the engine, audio() and live() read its state, and exit() shuts it down
// while watching standard error. The last test builds an engine without this fixture and drops it
// without the orderly exit.
struct EngineSimRun {
  corvanta::testing::TempDir dir;
  std::filesystem::path capture = dir / "out.raw";
  testing::SimDaemon sim;
  std::string peer;
  HostKey key;
  // Null until the engine registers its flag during start(), so exit() may only run after a
  // successful start.
  std::shared_ptr<std::atomic<bool>> waiter;
  // Declared last, so it is destroyed first, while the daemon and the directory still exist.
  std::optional<ViewerEngine> engine;

  // The engine over the running demo mesh, `peer` attached with `settings`.
  void start(const ViewerSettings& settings) {
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    // ALSA reads this file from HOME. It makes the default device write raw samples to capture
    // over a null slave, so no sound hardware is needed and a growing file proves playback.
    corvanta::testing::write_file(dir / ".asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" +
                                                         capture.string() + "\" format \"raw\" }\n");
    ASSERT_NO_FATAL_FAILURE(sim.start());
    peer = sim.peer_with(true);
    ASSERT_FALSE(peer.empty());
    key = HostKey{"demo", peer};
    auto services = start_sleep_watch({dir / "cache", dir / "state"});
    ASSERT_TRUE(services) << services.error().text();
    // Both callbacks capture this, so the fixture must stay in place for as long as the engine may
    // call them.
    WorkflowNotifier notifier{
        .register_exit_waiter = [this](std::shared_ptr<std::atomic<bool>> flag) {
          waiter = std::move(flag);
          return true;
        },
        .request_projection = [this](uint64_t) {
          // The answer is the same row whatever number is asked for. Its {1, 1} matches the pair
          // given to the endpoint below; change both together.
          return TargetSnapshot{1, {MeshTargetRow{"demo", {1, 1}, true, 1000, control::kMeshStateRunning,
                                                  testing::demo_mesh_target(peer).target}}, false};
        },
    };
    auto started = start_viewer_engine(std::move(*services), notifier);
    ASSERT_TRUE(started) << started.error().text();
    engine.emplace(std::move(*started));
    ViewerEngineState& state = *engine->state();
    EXPECT_EQ(waiter, engine->exit_waiter());
    ASSERT_TRUE(state.endpoints->register_endpoint({"demo", peer, sim.socket.string()},
                                                   EndpointProjection{false, {{{"demo", {1, 1}}}}}));
    {
      // The scope ends the mutable borrow before the calls below work on the same state.
      auto owner = state.cells->owner.borrow_mut();
      ASSERT_TRUE((*owner)->attach_host(key));
    }
    ASSERT_TRUE(apply_host_settings_checked(state, key, settings));
    (void)sync_viewer_targets(state);
  }
  ViewerEngineState& state() { return *engine->state(); }
  void tick() { viewer_frame_tick(*state().cells); }
  // The borrow ends with this statement, so look the entry up again after each pass instead of
  // keeping the pointer. Null means the host has no entry.
  const HostAudio* audio() { return state().audio.table->borrow()->entry(key); }
  bool live() { return find_session_slot_shared(state(), key).has_value(); }

  // The orderly exit: retired with nothing printed.
  void exit() {
    // Capturing starts before the exit does, so messages from its first steps are caught too.
    corvanta::testing::StderrCapture errors;
    begin_engine_exit(*engine);
    // Beginning the exit does not finish it; polling carries on until the engine reports that it
    // is done.
    EXPECT_TRUE(eventually([&] { return poll_engine_exit(*engine); }, 30s));
    EXPECT_TRUE(waiter->load());
    const std::string text = errors.text();
    EXPECT_EQ(text.find("Native viewer exit"), std::string::npos) << text;
  }
};

TEST(ViewerEngineSim, SoundFollowsTheSessionTheMuteSwitchAndTheStop) {
  EngineSimRun run;
  corvanta::testing::ScopedEnv home("HOME", run.dir.path().c_str());
  // An ASSERT inside start() returns only from start(), so this wrapper is what stops the test.
  ASSERT_NO_FATAL_FAILURE(run.start(ViewerSettings{.audio = true, .show_cursor = false, .quality = Quality::Minimum}));
  ASSERT_TRUE(run.live()) << "the fed row opens a session for the attached host";

  // Each poll runs one frame tick. The existence check comes before file_size, which throws on a
  // missing file.
  auto playing = [&] {
    run.tick();
    const HostAudio* audio = run.audio();
    return audio && audio->started && std::filesystem::exists(run.capture) &&
           std::filesystem::file_size(run.capture) > 0;
  };
  ASSERT_TRUE(eventually(playing, 30s, 5ms)) << "the engine's own passes play the host's sound";
  auto status = host_audio_status(run.state(), run.key);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stop_reason, desktop::kNoAudioFailure);
  EXPECT_EQ(run.state().owner->host_entry(run.key)->audio_state, audio_state::kRunning) << "the sink's activity";

  set_host_muted(run.state(), run.key, true);
  EXPECT_TRUE(host_muted(run.state(), run.key));
  EXPECT_TRUE(run.audio()->muted);
  stop_host_audio(*run.state().audio.table, run.key);
  EXPECT_TRUE(run.audio()->held);
  EXPECT_EQ(run.audio()->output_state, 2);
  stop_host_audio(*run.state().audio.table, run.key);  // a second stop does nothing

  // The session ends: its sound entry goes at the next pass.
  {
    // The borrow must end before the sound pass below.
    auto owner = run.state().cells->owner.borrow_mut();
    close_host_session(*(*owner)->host_entry(run.key), **owner);
  }
  ASSERT_FALSE(run.live());
  sync_all_audio(run.state());
  EXPECT_EQ(run.audio(), nullptr);
  EXPECT_FALSE(host_audio_status(run.state(), run.key));
  run.exit();
}

TEST(ViewerEngineSim, WithSoundOffNoSinkOpens) {
  EngineSimRun run;
  corvanta::testing::ScopedEnv home("HOME", run.dir.path().c_str());
  ASSERT_NO_FATAL_FAILURE(run.start(ViewerSettings{.audio = false, .show_cursor = false, .quality = Quality::Minimum}));
  // Waiting for the sound entry as well keeps the checks below from dereferencing null, and shows
  // that a missing sink is not just a stream that has yet to begin.
  auto streaming = [&] {
    run.tick();
    const HostEntry* entry = run.state().owner->host_entry(run.key);
    return entry && entry->stream_state == display_state::kReady && run.audio();
  };
  ASSERT_TRUE(eventually(streaming, 30s, 5ms)) << "the stream runs and its records reach the sound table";
  // 50 passes with 5 ms sleeps give a late sink at least 250 ms to appear.
  for (int i = 0; i < 50; ++i) {
    run.tick();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(run.audio()->sink);
  EXPECT_FALSE(run.audio()->worker);
  EXPECT_FALSE(host_audio_status(run.state(), run.key));
  run.exit();
}

TEST(ViewerEngineSim, AnEngineDroppedWithoutItsExitRetiresItsMediaOnAThreadOfItsOwn) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::TempDir dir;
  auto services = start_sleep_watch({dir / "cache", dir / "state"});
  ASSERT_TRUE(services);
  auto engine = start_viewer_engine(std::move(*services), WorkflowNotifier{
                                                              .register_exit_waiter = [](auto) { return true; },
                                                              .request_projection = [](uint64_t) { return TargetSnapshot{}; },
                                                          });
  ASSERT_TRUE(engine);
  // The optional lets reset() destroy the engine at a chosen point.
  std::optional<ViewerEngine> held(std::move(*engine));
  // This shared handle outlives the engine, so its state can still be read after the drop.
  const std::shared_ptr<MediaShared> media = held->state()->media->shared();
  corvanta::testing::StderrCapture errors;
  held.reset();
  // The media may still be retiring when reset() returns, so the flag is polled.
  EXPECT_TRUE(eventually([&] { return media->with_state([](MediaShared::State& state, auto&) { return state.exited; }); },
                         30s));
  const std::string text = errors.text();
  EXPECT_EQ(text.find("teardown failed"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvanta::viewer
