/*
 * Tests the preference worker in two ways. The fixture tests call scan, perform and record
 * themselves on a hand-moved clock, so a save falls due only when the test advances time, and then
 * compare results and file contents below a temporary cache. The PreferenceWorkerThread tests use
 * the real thread and the system clock, so they poll with short sleeps and retry Busy answers. In
 * both, an entry must be loaded before settings are submitted, because one that is still loading
 * answers NotReady.
 */
#include "desktop/platform/preferences/preference_worker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/platform/preferences/preference_files.hpp"

namespace corvanta::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanta::testing::TempDir;

// The release test stores these bytes before loading and expects to find them unchanged after the
// abandoned save.
constexpr const char* kDefaultGlobal =
    R"({"preferences":{"audio":true,"naturalScroll":false,"quality":"standard","showCursor":false,"showMeter":false}})";

// Differs from the defaults even at Standard quality, so submitting it to a host loaded with
// defaults schedules a save.
ViewerSettings meter_on(Quality quality = Quality::Standard) {
  ViewerSettings settings;
  settings.show_meter = true;
  settings.quality = quality;
  return settings;
}

// Writes a private preferences file, making its directories the way the worker does.
void put_private(const fs::path& cache, std::string_view mesh, const std::string& bytes) {
  // An empty mesh name selects the global file directly below the cache.
  auto dir = mesh.empty() ? open_global_preferences_dir(cache) : open_mesh_preferences_dir(cache, mesh);
  // In a helper, ASSERT_TRUE records the failure and leaves only the helper; the calling test goes
  // on.
  ASSERT_TRUE(dir) << dir.error().text();
  const fs::path path = (mesh.empty() ? cache : cache / "meshes" / mesh) / kViewerPreferencesFile;
  corvanta::testing::write_file(path, bytes);
  ::chmod(path.c_str(), 0600);
}

// The worker's state driven step by step on a hand-moved clock.
class PreferenceWorkerTest : public ::testing::Test {
 protected:
  PreferenceTicket registered(std::string_view mesh, std::string_view peer) {
    auto ticket = register_preference_entry(*shared, mesh, peer);
    EXPECT_TRUE(ticket);
    return *ticket;
  }
  // Performs every load or save that is due now; answers how many.
  int run_due() {
    int done = 0;
    // The clock stands still here, so a save whose delay has not passed is not picked and is still
    // pending when the loop ends.
    for (PreferenceScan scan = scan_preference_work(*shared); scan.work; scan = scan_preference_work(*shared)) {
      record_preference_work(*shared, *scan.work, perform_preference_work(*shared, *scan.work));
      ++done;
    }
    return done;
  }
  // A refused poll fails the test but yields a default status, Loading and Idle, so the caller's
  // comparisons can still run.
  PreferenceStatus status(const PreferenceTicket& ticket) {
    auto polled = poll_preference_entry(*shared, ticket);
    EXPECT_TRUE(polled);
    return polled.value_or(PreferenceStatus{});
  }
  PreferenceTicket loaded(std::string_view mesh, std::string_view peer) {
    PreferenceTicket ticket = registered(mesh, peer);
    // Performs everything that is due, not just this host's load.
    run_due();
    EXPECT_EQ(status(ticket).state.kind, EntryState::Kind::Loaded);
    return ticket;
  }
  fs::path global_file() const { return cache / kViewerPreferencesFile; }
  fs::path mesh_file(std::string_view mesh) const { return cache / "meshes" / mesh / kViewerPreferencesFile; }

  // Declaration order matters: cache is built from tmp, and shared from cache and clock.
  // Destruction runs in reverse, so the fixture drops shared before the clock it was given by
  // reference.
  TempDir tmp;
  fs::path cache = tmp / "cache";
  ManualClock clock;
  std::shared_ptr<PreferenceShared> shared = make_preference_shared(cache, clock);
};

TEST_F(PreferenceWorkerTest, RegistrationSharesLiveEntriesAndRefusesBadKeysAndTheSixtyFifthHost) {
  PreferenceTicket first = registered("home", "peer");
  PreferenceTicket again = registered("home", "peer");
  EXPECT_EQ(again.generation, first.generation);
  EXPECT_EQ(again.cancel, first.cancel);
  // Both tickets carry the same generation and cancel flag, so releasing through one makes the
  // other stale too.
  ASSERT_TRUE(release_preference_ticket(*shared, first));
  EXPECT_EQ(poll_preference_entry(*shared, again).error(), PreferenceRefusal::Stale);
  // The higher generation keeps tickets of the released entry from matching the new one.
  EXPECT_GT(registered("home", "peer").generation, first.generation);

  // In order: a mesh one byte too long, a dot name, a path separator, an empty peer, a peer one
  // byte too long, a tab, DEL, the control character U+0085 in UTF-8, and a byte that is never
  // valid UTF-8.
  const std::string bad_keys[][2] = {
      {std::string(129, 'm'), "p"}, {".", "p"}, {"a/b", "p"}, {"home", ""}, {"home", std::string(257, 'p')},
      {"home", "a\tb"}, {"home", "a\x7f"}, {"home", "a\xc2\x85"}, {"home", "a\xff"},
  };
  for (const auto& key : bad_keys) {
    EXPECT_EQ(register_preference_entry(*shared, key[0], key[1]).error(), PreferenceRefusal::InvalidKey) << key[1];
  }
  // The longest accepted key: 128 bytes of mesh and 254 + 2 = 256 bytes of peer. Its last
  // character, U+00A0, is the first one past the control range that U+0085 belongs to.
  EXPECT_TRUE(register_preference_entry(*shared, std::string(128, 'm'), std::string(254, 'p') + "\xc2\xa0"));

  // Two hosts are live by now, "peer" and the longest key; i = 2 to 63 adds 62 more, which makes
  // 64. The refused keys and the released entry take up no place.
  for (int i = 2; i < 64; ++i) registered("home", "p" + std::to_string(i));
  EXPECT_EQ(register_preference_entry(*shared, "home", "one-more").error(), PreferenceRefusal::Capacity);
  EXPECT_TRUE(register_preference_entry(*shared, "home", "peer"));  // an existing host still gets its ticket
}

TEST_F(PreferenceWorkerTest, HostWithoutStoredDataLoadsDefaultsAndWritesNothing) {
  PreferenceTicket ticket = registered("home", "peer");
  EXPECT_EQ(status(ticket).state.kind, EntryState::Kind::Loading);
  EXPECT_EQ(submit_viewer_settings(*shared, ticket, meter_on()).error(), PreferenceRefusal::NotReady);
  // The one piece of work is the load; finding nothing stored counts as success and gives the
  // defaults.
  EXPECT_EQ(run_due(), 1);
  EXPECT_EQ(status(ticket).state, (EntryState{.kind = EntryState::Kind::Loaded}));
  EXPECT_FALSE(fs::exists(global_file()));
  EXPECT_FALSE(fs::exists(mesh_file("home")));

  // The settings already in effect schedule nothing.
  EXPECT_EQ(preference_code(submit_viewer_settings(*shared, ticket, ViewerSettings{})), kPreferenceAccepted);
  EXPECT_EQ(status(ticket).save.kind, SaveState::Kind::Idle);
  // Well past the 30 ms delay, so a save scheduled by mistake would show up as work.
  clock.advance(1s);
  EXPECT_EQ(run_due(), 0);
}

TEST_F(PreferenceWorkerTest, BurstOfChangesIsWrittenOnceAfterTheQuietPeriod) {
  PreferenceTicket ticket = loaded("home", "peer");
  // Changes come at 0, 10, 20, 30 and 40 ms and end with Minimum. The burst outlasts the 30 ms
  // delay, so a delay counted from the first change would already have run out.
  for (int i = 0; i < 5; ++i) {
    if (i) clock.advance(10ms);
    ViewerSettings settings = meter_on(i % 2 ? Quality::Sharp : Quality::Minimum);
    ASSERT_TRUE(submit_viewer_settings(*shared, ticket, settings));
  }
  // The last change at 40 ms makes the save due at 70 ms; the clock now stands at 69 ms, hence the
  // wake-up 1 ms away.
  clock.advance(29ms);
  PreferenceScan early = scan_preference_work(*shared);
  EXPECT_FALSE(early.work);
  EXPECT_EQ(early.wake_at, clock.now() + 1ms);
  EXPECT_EQ(status(ticket).save.kind, SaveState::Kind::Pending);

  clock.advance(1ms);
  EXPECT_EQ(run_due(), 1);
  EXPECT_EQ(status(ticket).save.kind, SaveState::Kind::Idle);
  EXPECT_FALSE(scan_preference_work(*shared).wake_at) << "no save waits: the worker sleeps until asked";
  // One save writes both files. The global one keeps quality "standard", and the host's "minimum"
  // appears only in the mesh file.
  EXPECT_EQ(corvanta::testing::read_file(global_file()),
            R"({"preferences":{"audio":true,"naturalScroll":false,"quality":"standard","showCursor":false,"showMeter":true}})");
  EXPECT_EQ(corvanta::testing::read_file(mesh_file("home")),
            R"({"peer":{"audio":true,"naturalScroll":false,"quality":"minimum","showCursor":false,"showMeter":true}})");
  EXPECT_EQ(corvanta::testing::mode_of(mesh_file("home")), 0600u);
}

TEST_F(PreferenceWorkerTest, FlagsAreSharedButQualityStaysPerHost) {
  PreferenceTicket a = loaded("home", "a");
  PreferenceTicket b = loaded("work", "b");
  // B submits first, with its flags still at their defaults, so its pending save is older than A's
  // flag change.
  ASSERT_TRUE(submit_viewer_settings(*shared, b, ViewerSettings{}.with_quality(Quality::Minimum)));
  ASSERT_TRUE(submit_viewer_settings(*shared, a, meter_on(Quality::Sharp)));
  // Before anything is written, B already sees A's flag with its own quality.
  EXPECT_EQ(status(b).state.settings, meter_on(Quality::Minimum));
  clock.advance(30ms);
  EXPECT_EQ(run_due(), 2);
  EXPECT_EQ(status(b).state.settings, meter_on(Quality::Minimum));
  EXPECT_EQ(status(a).state.settings, meter_on(Quality::Sharp));
  // B's older snapshot did not write its stale flags over A's.
  auto global = corvanta::testing::read_file(global_file());
  EXPECT_NE(global->find(R"("showMeter":true)"), std::string::npos) << *global;
  // B's own file carries A's flag as well, though B never submitted it.
  EXPECT_NE(corvanta::testing::read_file(mesh_file("work"))->find(R"("showMeter":true)"), std::string::npos);
}

TEST_F(PreferenceWorkerTest, FlagsStoredOnlyPerHostMoveToTheGlobalFileOnLoad) {
  // There is no global file yet, and the flags missing from this entry take their default values.
  put_private(cache, "home", R"({"peer":{"audio":false,"quality":"sharp","extra":1},"other":{}})");
  PreferenceTicket ticket = loaded("home", "peer");
  ViewerSettings expected;
  expected.audio = false;
  expected.quality = Quality::Sharp;
  EXPECT_EQ(status(ticket).state.settings, expected);
  // The load itself writes this file, with no change submitted. The host's "sharp" stays out of
  // it.
  EXPECT_EQ(corvanta::testing::read_file(global_file()),
            R"({"preferences":{"audio":false,"naturalScroll":false,"quality":"standard","showCursor":false,"showMeter":false}})");

  // Once the global file has them, a new host reads its flags from there.
  PreferenceTicket other = loaded("home", "fresh");
  // "fresh" has no entry in the mesh file: audio off can only come from the global file, while the
  // quality falls back to the default.
  EXPECT_FALSE(status(other).state.settings.audio);
  EXPECT_EQ(status(other).state.settings.quality, Quality::Standard);
}

TEST_F(PreferenceWorkerTest, ReleasingDuringTheWriteAbandonsIt) {
  put_private(cache, "", kDefaultGlobal);
  PreferenceTicket ticket = loaded("home", "peer");
  ASSERT_TRUE(submit_viewer_settings(*shared, ticket, meter_on()));
  clock.advance(30ms);
  PreferenceScan scan = scan_preference_work(*shared);
  ASSERT_TRUE(scan.work);
  // The release falls between picking the save and performing it, so the work in hand must notice
  // the cancellation by itself.
  ASSERT_TRUE(release_preference_ticket(*shared, ticket));
  PreferenceOutcome outcome = perform_preference_work(*shared, *scan.work);
  ASSERT_FALSE(outcome.settings);
  EXPECT_EQ(outcome.settings.error().text(), kGenerationCancelled);
  record_preference_work(*shared, *scan.work, outcome);

  EXPECT_EQ(corvanta::testing::read_file(global_file()), kDefaultGlobal);
  // An abandoned write must leave no ".viewer-" file in either directory. The iterator throws if a
  // directory is missing, so both have to exist by now.
  for (const fs::path& dir : {cache, cache / "meshes" / "home"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".viewer-")) << entry.path();
    }
  }
}

TEST_F(PreferenceWorkerTest, FailuresAreRecordedWithTheirTextsAndRetried) {
  put_private(cache, "home", "{}");
  PreferenceTicket ticket = loaded("home", "peer");
  ::chmod(mesh_file("home").c_str(), 0644);
  // Mode 0644 lets others read the mesh file, so the save is refused and the entry keeps the error
  // text.
  ASSERT_TRUE(submit_viewer_settings(*shared, ticket, meter_on()));
  clock.advance(30ms);
  run_due();
  EXPECT_EQ(status(ticket).save, (SaveState{SaveState::Kind::Failed, std::string(kNotOwnerPrivate)}));
  // The same settings again: the failure makes it a new save.
  ::chmod(mesh_file("home").c_str(), 0600);
  ASSERT_TRUE(submit_viewer_settings(*shared, ticket, meter_on()));
  EXPECT_EQ(status(ticket).save.kind, SaveState::Kind::Pending);
  clock.advance(30ms);
  run_due();
  EXPECT_EQ(status(ticket).save.kind, SaveState::Kind::Idle);

  // A cache below a regular file cannot be created: the load carries the system's text.
  corvanta::testing::write_file(tmp / "plain", "");
  auto blocked = make_preference_shared(tmp / "plain" / "cache", clock);
  auto blocked_ticket = register_preference_entry(*blocked, "home", "peer");
  ASSERT_TRUE(blocked_ticket);
  // Stepped by hand because run_due() works on the fixture's own shared state.
  PreferenceScan scan = scan_preference_work(*blocked);
  record_preference_work(*blocked, *scan.work, perform_preference_work(*blocked, *scan.work));
  EXPECT_EQ(poll_preference_entry(*blocked, *blocked_ticket)->state,
            (EntryState{.kind = EntryState::Kind::Failed, .error = os_error_text(ENOTDIR)}));
}

// "homes" begins with "home", so matching meshes by prefix would wrongly cancel its entry too.
TEST_F(PreferenceWorkerTest, ForgettingAMeshCancelsItsEntriesOnly) {
  PreferenceTicket home = registered("home", "peer");
  PreferenceTicket homes = registered("homes", "peer");
  ASSERT_TRUE(forget_mesh_preferences(*shared, "home"));
  EXPECT_TRUE(home.cancel->load());
  EXPECT_EQ(poll_preference_entry(*shared, home).error(), PreferenceRefusal::Stale);
  EXPECT_TRUE(poll_preference_entry(*shared, homes));
}

// The real thread with the real clock: the engine side retries a busy lock.
bool wait_loaded(PreferenceShared& shared, const PreferenceTicket& ticket) {
  for (int i = 0; i < 5000; ++i) {
    auto polled = poll_preference_entry(shared, ticket);
    if (polled && polled->state.kind == EntryState::Kind::Loaded) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Only Busy is retried; success and the other refusals are returned at once. After 1000 busy tries
// it gives up with Busy.
PreferenceAnswer submit_retrying(PreferenceShared& shared, const PreferenceTicket& ticket,
                                 const ViewerSettings& settings) {
  for (int i = 0; i < 1000; ++i) {
    auto answer = submit_viewer_settings(shared, ticket, settings);
    if (answer || answer.error() != PreferenceRefusal::Busy) return answer;
    std::this_thread::sleep_for(1ms);
  }
  return std::unexpected(PreferenceRefusal::Busy);
}

TEST(PreferenceWorkerThread, StopWritesWhatWasSubmittedAndListsFailedSaves) {
  TempDir tmp;
  const fs::path cache = tmp / "cache";
  put_private(cache, "broken", "{}");
  auto worker = spawn_preferences_worker(cache);
  ASSERT_TRUE(worker);
  PreferenceShared& shared = worker->shared();
  // Registration needs no retry loop, as it waits for the lock instead of trying it once.
  auto good = register_preference_entry(shared, "home", "peer");
  auto bad = register_preference_entry(shared, "broken", "peer");
  ASSERT_TRUE(good && bad);
  ASSERT_TRUE(wait_loaded(shared, *good) && wait_loaded(shared, *bad));
  ::chmod((cache / "meshes" / "broken" / kViewerPreferencesFile).c_str(), 0644);

  // The file mode is changed before this submission, because the real worker may write the save as
  // soon as 30 ms later.
  ASSERT_TRUE(submit_retrying(shared, *bad, ViewerSettings{}.with_quality(Quality::Minimum)));
  ASSERT_TRUE(submit_retrying(shared, *good, meter_on(Quality::Sharp)));
  // Stopping makes pending saves due at once and waits for the thread, so the files can be checked
  // without sleeping.
  auto stopped = stop_preferences_worker(*worker);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->size(), 1u);
  EXPECT_EQ((*stopped)[0], (SaveFailure{"broken", "peer", std::string(kNotOwnerPrivate)}));
  EXPECT_EQ((*stopped)[0].text(),
            R"(SaveFailure { instance: "broken", peer: "peer", error: "viewer settings must be an owner-private regular file" })");
  EXPECT_EQ(corvanta::testing::read_file(cache / "meshes" / "home" / kViewerPreferencesFile),
            R"({"peer":{"audio":true,"naturalScroll":false,"quality":"sharp","showCursor":false,"showMeter":true}})");
  // The worker object still holds the shared state after the stop, so these calls are valid and
  // answer Closed.
  EXPECT_EQ(register_preference_entry(shared, "home", "peer").error(), PreferenceRefusal::Closed);
  EXPECT_EQ(poll_preference_entry(shared, *good).error(), PreferenceRefusal::Closed);
}

TEST(PreferenceWorkerThread, DroppedWorkerStillWritesPendingSaves) {
  TempDir tmp;
  const fs::path cache = tmp / "cache";
  {
    // Leaving this scope drops the worker without a stop, most likely with the save still pending.
    // The temporary directory is declared outside, so it outlives the worker handle.
    auto worker = spawn_preferences_worker(cache);
    ASSERT_TRUE(worker);
    auto ticket = register_preference_entry(worker->shared(), "home", "peer");
    ASSERT_TRUE(ticket && wait_loaded(worker->shared(), *ticket));
    ASSERT_TRUE(submit_retrying(worker->shared(), *ticket, meter_on()));
  }
  const fs::path file = cache / kViewerPreferencesFile;
  // Nothing joins the thread here, so the test watches for the file to appear.
  for (int i = 0; i < 5000 && !fs::exists(file); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(corvanta::testing::read_file(file),
            R"({"preferences":{"audio":true,"naturalScroll":false,"quality":"standard","showCursor":false,"showMeter":true}})");
}

}  // namespace
}  // namespace corvanta::viewer
