/*
 * Runs the viewer's exit against real preference and media workers and a fake-backed owner. The
 * first tests call the media retirement and the settings offer directly and check which error
 * survives. The later ones go through begin_viewer_exit and poll_viewer_exit, with standard error
 * captured to see what is printed. The exit thread is detached, so these wait for the shared
 * completed flag before their fixture is destroyed.
 */
#include "desktop/platform/engine/viewer_exit.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"
#include "desktop/platform/preferences/preference_files.hpp"
#include "tests/support/eventually.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

using corvanta::testing::eventually;

// The worker is moved out to the caller, who has to see it stopped, here by handing it to a
// retirement.
MediaWorker started_media() {
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
  EXPECT_TRUE(worker);
  return std::move(*worker);
}

// A worker that cannot open a device: its thread ends at once, leaving nothing to clear.
audio::AudioWorkerHandle ended_audio_worker() {
  audio::AudioWorkerStart start = audio::testing::standalone_worker_start({1, 2, 3});
  start.backends.load_alsa = [](const std::string& device) {
    return audio::load_alsa(device, "libasound-missing.so.2");
  };
  auto worker = audio::spawn_audio_workers(std::move(start));
  EXPECT_TRUE(worker);
  return std::move(*worker);
}

TEST(RetireViewerMedia, RetiresTheOwnerAndTheMediaWorkerWhenThereIsNoSound) {
  testing::OwnerFixture fixture;
  fixture.owner->begin_owner_shutdown();
  MediaWorker media = started_media();
  // Taken before the worker is moved away, so that its exited flag can still be read after the
  // retirement has consumed it.
  auto shared = media.shared();
  EXPECT_FALSE(retire_viewer_media({std::nullopt, {}, fixture.owner->closer(), std::move(media)}));
  EXPECT_TRUE(shared->with_state([](MediaShared::State& state, auto&) { return state.exited; }));
}

// Crosses an owner that did or did not shut down with an audio clear that did or did not fail.
// With both failures the owner's error is stored first and the clear's text replaces it, so rows
// three and four expect the same string.
TEST(RetireViewerMedia, KeepsTheLastAudioFailureAndStillStopsEverything) {
  struct Case {
    bool owner_shut_down;
    bool clear_failed;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {true, false, std::nullopt},
      {false, false, "viewer owner has not shut down"},
      {true, true, kAudioClearFailed},
      {false, true, kAudioClearFailed},  // a later failure replaces the kept one
  };
  for (const Case& c : cases) {
    testing::OwnerFixture fixture;
    if (c.owner_shut_down) fixture.owner->begin_owner_shutdown();
    audio::AudioWorkerHandle worker = ended_audio_worker();
    // Abandoning comes after the thread has ended, so the worker itself can no longer change the
    // state that the test sets.
    ASSERT_TRUE(eventually([&] { return worker.thread_finished(); }));
    if (c.clear_failed) audio::abandon_audio_worker(*worker.state());
    auto retirer = audio::spawn_audio_retirer();
    ASSERT_TRUE(retirer);
    MediaWorker media = started_media();
    auto shared = media.shared();
    std::vector<AudioWorkerSlot> workers;
    workers.push_back(AudioWorkerSlot{std::move(worker), true});
    MediaRetirement retirement{AudioRetirementActor{std::move(retirer->first), std::move(retirer->second)},
                               std::move(workers), fixture.owner->closer(), std::move(media)};
    auto error = retire_viewer_media(std::move(retirement));
    // Success is compared as nullopt, so the first row fails on an unexpected error of whatever
    // text.
    EXPECT_EQ(error ? std::optional(error->text()) : std::nullopt, c.want);
    EXPECT_TRUE(shared->with_state([](MediaShared::State& state, auto&) { return state.exited; }))
        << "the media worker stops after an earlier failure too";
  }
}

TEST(FinalSettings, ABusyWorkerIsRetriedUntilOneDeadlineThenEachSettingGetsOneTry) {
  std::map<std::string, int> attempts;
  // Counts the tries per peer, which shows how the one deadline is shared out among the settings.
  const SettingsSubmitter busy = [&](const PreferenceTicket& ticket, const ViewerSettings&) -> PreferenceAnswer {
    ++attempts[ticket.key.peer_id];
    return std::unexpected(PreferenceRefusal::Busy);
  };
  FinalSettings settings;
  for (const char* peer : {"a", "b", "c"}) settings.push_back({PreferenceTicket{HostKey{"m", peer}}, ViewerSettings{}});
  // `settings` is passed as a copy and used again below. With 30 ms and a 1 ms pause, "a" is
  // retried until the deadline; "b" and "c" start after it and are tried once.
  auto error = offer_final_settings(settings, busy, std::chrono::milliseconds(30));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "final viewer settings were not accepted: Busy");
  EXPECT_GT(attempts["a"], 1);
  EXPECT_EQ(attempts["b"], 1);
  EXPECT_EQ(attempts["c"], 1);

  // Any other refusal counts at once; only the last one is kept.
  int calls = 0;
  // The first call answers Stale and the next two NotReady. Three calls for three settings show
  // that neither refusal is retried, and the text names the last one.
  const SettingsSubmitter mixed = [&](const PreferenceTicket&, const ViewerSettings&) -> PreferenceAnswer {
    return std::unexpected(++calls == 1 ? PreferenceRefusal::Stale : PreferenceRefusal::NotReady);
  };
  EXPECT_EQ(offer_final_settings(settings, mixed)->text(), "final viewer settings were not accepted: NotReady");
  EXPECT_EQ(calls, 3);
}

// Holds what an exit needs around it: the cache directory for the preference worker, the owner
// whose closer goes into the media part, and the control that is polled. `takes` counts how often
// the parts were handed over.
struct ExitFixture {
  corvanta::testing::TempDir cache;
  testing::OwnerFixture owner;
  ViewerExitControl control;
  int takes = 0;

  ViewerExitParts parts(SettingsSubmitter submit = {}, FinalSettings settings = {}) {
    ++takes;
    auto preferences = spawn_preferences_worker(cache.path());
    EXPECT_TRUE(preferences);
    return ViewerExitParts{std::move(settings), std::move(*preferences),
                           MediaRetirement{std::nullopt, {}, owner.owner->closer(), started_media()},
                           std::move(submit)};
  }
};

TEST(ViewerExit, RunsOnceAndAnswersOnlyWhenDone) {
  ExitFixture f;
  EXPECT_FALSE(poll_viewer_exit(f.control)) << "no exit begun";
  f.owner.owner->begin_owner_shutdown();
  std::promise<void> release;
  auto held = release.get_future().share();
  // Captures the shared future by value, since the submitter is moved to the exit thread. It
  // blocks that thread until the test releases it, then returns a default answer, which counts as
  // accepted.
  const SettingsSubmitter waits = [held](const PreferenceTicket&, const ViewerSettings&) -> PreferenceAnswer {
    held.wait();
    return {};
  };
  ::testing::internal::CaptureStderr();
  // The single final setting is what makes the exit thread call `waits`; with an empty list there
  // would be nothing to hold it.
  begin_viewer_exit(f.control, [&] { return f.parts(waits, {{PreferenceTicket{HostKey{"m", "p"}}, {}}}); });
  // The state is already retired, so the callback is not run and no second set of workers is
  // started.
  begin_viewer_exit(f.control, [&] { return f.parts(); });
  EXPECT_EQ(f.takes, 1) << "one exit thread";
  EXPECT_EQ(f.control.state.load(), kViewerEngineRetired);
  EXPECT_FALSE(poll_viewer_exit(f.control)) << "still running";
  release.set_value();
  EXPECT_TRUE(eventually([&] { return poll_viewer_exit(f.control); }));
  // The first true poll may have come from the message, which is sent before the flag is set. The
  // next poll finds the message gone and can answer true only from the flag, so the test waits for
  // it here.
  EXPECT_TRUE(eventually([&] { return f.control.completed->load(); }));
  EXPECT_TRUE(poll_viewer_exit(f.control)) << "finished stays finished";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a clean exit prints nothing";
}

// A host whose saved settings can no longer be written: its file lost its
// owner-private mode after the load.
PreferenceTicket unwritable_host(PreferenceWorker& worker, const std::filesystem::path& cache) {
  auto dir = open_mesh_preferences_dir(cache, "broken");
  EXPECT_TRUE(dir);
  const auto file = cache / "meshes" / "broken" / kViewerPreferencesFile;
  corvanta::testing::write_file(file, "{}");
  ::chmod(file.c_str(), 0600);
  auto ticket = register_preference_entry(worker.shared(), "broken", "peer");
  EXPECT_TRUE(ticket);
  // The entry has to be loaded while the file is still 0600. Changing the mode earlier could make
  // the load fail instead of the later save.
  EXPECT_TRUE(eventually([&] {
    auto polled = poll_preference_entry(worker.shared(), *ticket);
    return polled && polled->state.kind == EntryState::Kind::Loaded;
  }));
  ::chmod(file.c_str(), 0644);
  return *ticket;
}

// The first row has all three failures at once and expects the media error. The second shuts the
// owner down, which leaves the failed save and the refused setting, and expects the save.
TEST(ViewerExit, TheMediaErrorWinsOverFailedSavesWhichWinOverRefusedSettings) {
  struct Case {
    bool owner_shut_down;
    std::string want;
  };
  const Case cases[] = {
      {false, "viewer owner has not shut down"},
      {true, "viewer preference saves failed: [SaveFailure { instance: \"broken\", peer: \"peer\", error: "},
  };
  for (const Case& c : cases) {
    ExitFixture f;
    if (c.owner_shut_down) f.owner.owner->begin_owner_shutdown();
    ::testing::internal::CaptureStderr();
    begin_viewer_exit(f.control, [&] {
      // The parts are built first because the ticket has to be registered with the very worker
      // that is handed over; the final settings are filled in afterwards.
      ViewerExitParts parts = f.parts();
      PreferenceTicket broken = unwritable_host(*parts.preferences, f.cache.path());
      const ViewerSettings changed = ViewerSettings{}.with_quality(Quality::Minimum);
      // The real worker takes the failing save; a second, stale ticket is refused.
      parts.final_settings = {{broken, changed}, {PreferenceTicket{HostKey{"home", "gone"}}, changed}};
      return parts;
    });
    // The flag is the last thing the exit thread sets, so its error line has been written by then
    // and the message is waiting for the poll.
    ASSERT_TRUE(eventually([&] { return f.control.completed->load(); }));
    EXPECT_TRUE(poll_viewer_exit(f.control));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string prefix = "Native viewer exit: " + c.want;
    // rfind with position 0 matches only at the start of the text, so this checks a prefix. The
    // second row's text stops at "error: " and leaves the cause open.
    EXPECT_EQ(printed.rfind(prefix, 0), 0u) << printed;
    EXPECT_EQ(printed.find("final viewer settings"), std::string::npos) << "only the winning error is shown";
  }
}

}  // namespace
}  // namespace corvanta::viewer
