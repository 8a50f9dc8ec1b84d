// The viewer's media against the stand-in daemon, with no window: the host
// stream asks for video and sound, the engine sink sends frames to the
// presenter and sound to the audio table, whose worker plays into the file
// device; then the exit retires every thread and reports success.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/platform/engine/engine_sink.hpp"
#include "desktop/platform/engine/viewer_exit.hpp"
#include "desktop/platform/presenter/frame_tick.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/sim_daemon.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::eventually;

TEST(ViewerMediaSim, FramesAndSoundPlayAndTheExitRetiresEveryThread) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  // Sound lands in a file: the default device is the file plugin over the null device.
  corvanta::testing::TempDir sound_home;
  const auto capture = sound_home / "out.raw";
  corvanta::testing::write_file(sound_home / ".asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" +
                                                              capture.string() + "\" format \"raw\" }\n");
  // HOME must point at the temporary directory before a sound worker opens its device, because
  // ALSA looks for .asoundrc in the home directory when it loads its configuration.
  corvanta::testing::ScopedEnv home("HOME", sound_home.path().c_str());
  testing::SimDaemon sim;
  ASSERT_NO_FATAL_FAILURE(sim.start());
  const std::string peer = sim.peer_with(true);
  ASSERT_FALSE(peer.empty());
  const HostKey key{"demo", peer};

  auto media = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
  ASSERT_TRUE(media);
  // This second handle to the shared state outlives the move of the worker into the retirement
  // below, so frames can be counted now and the exited flag read at the end.
  const std::shared_ptr<MediaShared> media_state = media->shared();
  FramePresenter presenter(media_state);
  auto tick = std::make_shared<FrameTickEngine>();
  auto retirer = audio::spawn_audio_retirer();
  ASSERT_TRUE(retirer);
  auto admission = std::make_shared<audio::AudioAdmission>();
  std::shared_ptr<const void> marker = std::make_shared<int>(0);
  const auto epoch = std::chrono::steady_clock::now();
  // Runs whenever the table needs a worker, and captures by reference, so the locals above must
  // outlive those calls. Each worker gets the same admission, epoch and marker; owner and ledger
  // come from the caller.
  AudioWorkerFactory factory = [&](const std::array<uint64_t, 3>& owner,
                                   std::shared_ptr<audio::AudioSequenceLedger> ledger) {
    audio::AudioWorkerStart start;
    start.owner = owner;
    start.admission = admission;
    start.ledger = std::move(ledger);
    start.epoch = epoch;
    start.marker = marker;
    return audio::spawn_audio_workers(std::move(start));
  };
  // Only the first half of the retirer pair goes to the table. The second half stays here until
  // the exit, where it is paired with the sender taken back from the table.
  auto table = std::make_shared<BorrowCell<ViewerAudioTable>>("audio table", ViewerAudioTable(factory, std::move(retirer->first)));

  OwnerServices services = testing::sim_owner_services(sim, peer, epoch);
  services.engine = std::make_shared<HostStreamEngine>();
  // The aliasing shared_ptr points at the tick's presenter cell but shares ownership of the whole
  // tick, so the cell lives as long as the sink holds it. The cell itself is filled only after the
  // owner has been created.
  services.sink = std::make_unique<ViewerEngineSink>(
      EngineSinkTargets{{}, table, std::shared_ptr<BorrowCell<FramePresenter*>>(tick, &tick->presenter)});
  auto created = ViewerOwner::create(std::move(services), false, true, {8, 2, 32});
  ASSERT_TRUE(created);
  ViewerOwner& owner = **created;
  *tick->presenter.borrow_mut() = &presenter;
  *tick->owner.borrow_mut() = &owner;
  GtkPicture* picture = presenter.add_viewer_picture(key);

  ASSERT_TRUE(owner.attach_host(key));
  ASSERT_TRUE(owner.apply_host_value(
      key, std::any(ViewerSettings{.audio = true, .show_cursor = false, .quality = Quality::Minimum})));
  owner.raise_applied_stamp("demo", 1000);
  owner.set_mesh_target("demo", testing::demo_mesh_target(peer));

  // The engine's passes, as the frame tick and the sound sync would run them.
  auto playing = [&] {
    // The condition does the work as well as checking it: each poll runs one frame tick and one
    // audio update, so without repeated calls neither would advance.
    viewer_frame_tick(*tick);
    // The session is looked up again on every pass, since it may not exist on the first ones;
    // until it does, the audio update is skipped.
    if (auto session = owner.find_session_slot(key)) {
      table->borrow_mut()->update_host_audio(key, {session->token, session->generation}, 1, true, true, false);
    }
    auto status = media_state->media_status(key);
    // The file's existence is tested first because this overload of file_size throws on a missing
    // file. Two presented frames, or a capture of zero bytes, keep the wait going.
    return status && status->presented >= 3 && std::filesystem::exists(capture) &&
           std::filesystem::file_size(capture) > 0;
  };
  ASSERT_TRUE(eventually(playing, 30s, 5ms)) << "frames reach the picture and sound the device";
  EXPECT_NE(gtk_picture_get_paintable(picture), nullptr);
  EXPECT_TRUE(table->borrow()->entry(key)->started);

  // The exit: the sessions shut down, every worker goes to the exit thread.
  owner.begin_owner_shutdown();
  MediaRetirement retirement;
  {
    // The inner block ends the mutable borrow of the table before the rest of the exit is
    // prepared.
    auto audio = table->borrow_mut();
    // Retiring comes before taking: the workers handed to the exit are those the table has already
    // marked as retiring, here the one that played for the single host.
    audio->retire_all_audio();
    retirement.workers = audio->take_retiring();
    retirement.retirer.emplace(AudioRetirementActor{audio->take_retire_sender(), std::move(retirer->second)});
  }
  ASSERT_EQ(retirement.workers.size(), 1u);
  // Keeps the sound worker's state reachable after the worker is moved away, for the last check.
  auto audio_state = retirement.workers[0].worker.state();
  presenter.clear_viewer_pictures();
  retirement.owner = owner.closer();
  retirement.media = std::move(*media);
  corvanta::testing::TempDir cache;
  auto preferences = spawn_preferences_worker(cache.path());
  ASSERT_TRUE(preferences);
  ViewerExitControl control;
  ::testing::internal::CaptureStderr();
  // The lambda moves its captured locals out, so it can give useful parts only once, and those
  // locals must stay alive until it has run.
  begin_viewer_exit(control, [&] { return ViewerExitParts{{}, std::move(*preferences), std::move(retirement), {}}; });
  ASSERT_TRUE(eventually([&] { return poll_viewer_exit(control); }, 30s));
  EXPECT_TRUE(control.completed->load());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("Native viewer exit"), std::string::npos) << printed;
  EXPECT_TRUE(media_state->with_state([](MediaShared::State& state, auto&) { return state.exited; }));
  // The worker's published status is read under the state's own mutex.
  std::lock_guard lock(audio_state->mutex);
  EXPECT_EQ(audio_state->data.published.status.kind, 2) << "the sound worker cleared its device";
  g_object_unref(picture);
}

}  // namespace
}  // namespace corvanta::viewer
