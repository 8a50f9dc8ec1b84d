/*
 * Runs the engine inside a real ViewerOwner whose clock, sink and transports are fakes. The
 * fixture attaches a host and gives it a mesh target, which opens a session; tests then post
 * status codes through the newest fake transport and hand daemon records straight to the engine.
 * What they check is the mirrored entry, the owner's delayed events and the number of transports
 * started, since each restart of a stream starts one more.
 */
#include "desktop/session/host_stream_engine.hpp"

#include <gtest/gtest.h>

#include "desktop/session/host_entry_ops.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

using testing::FakeClock;
using testing::FakeSink;
using testing::FakeTransports;

const HostKey kHost{"mesh-a", "peer-1"};

control::MeshTargetCopy running_mesh() { return testing::member_mesh_target(kHost.peer_id); }

struct EngineFixture {
  FakeClock clock;
  std::shared_ptr<HostStreamEngine> engine = std::make_shared<HostStreamEngine>();
  std::shared_ptr<FakeSink::Log> sink = std::make_shared<FakeSink::Log>();
  std::shared_ptr<FakeTransports> transports = std::make_shared<FakeTransports>();
  // Declared last and therefore destroyed first, while the clock and the fakes given to its
  // services still exist.
  std::unique_ptr<ViewerOwner> owner;

  EngineFixture() {
    OwnerServices services = testing::fake_services(clock, engine, sink, *transports);
    owner = std::move(*ViewerOwner::create(std::move(services), true, true, {}));
  }
  ~EngineFixture() {
    // Shutdown is begun before the closer is run. As this is the destructor, each test with the
    // fixture also checks that its owner shuts down without an error.
    owner->begin_owner_shutdown();
    auto shut = shutdown_viewer_owner(owner->closer());
    EXPECT_TRUE(shut) << shut.error().text();
  }

  // Dereferenced without a check, so kHost has to be attached before entry() or stream() is used.
  HostEntry& entry() { return *owner->host_entry(kHost); }
  HostStream& stream() { return host_engine_state(entry())->stream; }
  // Attaching alone opens no session; by the time the mesh target is set, the host counts as ready
  // and the first transport has started.
  void attach_ready_host() {
    ASSERT_TRUE(owner->attach_host(kHost));
    owner->raise_applied_stamp(kHost.mesh_id, 1000);
    owner->set_mesh_target(kHost.mesh_id, running_mesh());
  }
  void status(uint8_t code) {
    // Goes to the newest transport, so after a restart the code belongs to the new session. The
    // pump delivers it to the engine before this returns.
    testing::post_status(transports->started.back(), code);
    owner->pump_session_events();
  }
  // Applied directly with the stream's current generation, so the record is not dropped as stale
  // and no pump is needed.
  void record(const desktop::DaemonRecord& r) { engine->apply_record(entry(), *owner, stream().generation, r); }
};

desktop::daemon_record::StreamDescription engine_description(uint8_t flags) {
  // One primary display with id 7, beside stream id 55; the tests look for these two numbers on
  // the transport.
  return {.flags = flags, .stream_id = 55, .generation = 1,
          .displays = {{.id = 7, .width = 1920, .height = 1080, .primary = true}}};
}

TEST(HostStreamEngine, AttachedReadyHostOpensASessionAndStartsTheVideo) {
  EngineFixture f;
  f.attach_ready_host();
  ASSERT_EQ(f.transports->started.size(), 1u);
  EXPECT_EQ(f.entry().control_state, 2);
  EXPECT_EQ(f.entry().session, f.stream().generation);
  ASSERT_EQ(f.owner->delayed().size(), 1u);
  EXPECT_EQ(f.owner->delayed()[0].kind, stream_timer::kStartTimeout);

  f.status(12);
  EXPECT_EQ(f.stream().state, StreamState::Running);
  EXPECT_EQ(f.entry().control_state, 3);
  EXPECT_TRUE(f.owner->delayed().empty()) << "the start timeout is cancelled";

  // 0x1D is 0x01 accepted, 0x04 display offered, and the input bits 0x08 and 0x10, which together
  // make the display ready.
  f.record(engine_description(0x1D));
  EXPECT_TRUE(f.entry().start_sent);
  EXPECT_EQ(f.entry().stream_state, display_state::kReady);
  // Declared after the fixture, so the lock is released before the fixture shuts the owner down.
  TransportLock lock(*f.transports->started.back().handle);
  EXPECT_TRUE(lock->started);
  EXPECT_EQ(lock->stream_id1, 7u);
  EXPECT_EQ(lock->stream_id2, 55u);
}

TEST(HostStreamEngine, EndWithoutADisplayRetriesAfterTwoSeconds) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  // 0x01 accepts the stream but lacks 0x04, so no display is offered and the end that follows
  // leads to a retry.
  f.record(engine_description(0x01));
  ASSERT_EQ(f.entry().stream_state, display_state::kNotOffered);
  f.record(desktop::daemon_record::SessionEnd{.reason = 9});
  EXPECT_FALSE(f.entry().session);
  ASSERT_EQ(f.owner->delayed().size(), 1u);
  EXPECT_EQ(f.owner->delayed()[0].kind, stream_timer::kRetry);
  // Just past the 2 s retry delay; the pump then runs the event that has come due.
  f.clock.advance(2.1);
  f.owner->pump_session_events();
  EXPECT_EQ(f.transports->started.size(), 2u);
  EXPECT_EQ(f.stream().state, StreamState::Starting);
}

TEST(HostStreamEngine, SettingsChangeRestartsALiveStream) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  const uint64_t generation = f.stream().generation;
  const ViewerSettings first{.audio = false, .quality = Quality::Standard};
  // Nothing to compare with and no start record yet: stored, nothing restarts.
  EXPECT_TRUE(f.owner->apply_host_value(kHost, std::any(first)));
  EXPECT_EQ(f.stream().generation, generation);
  struct Case {
    const char* name;
    ViewerSettings settings;
    bool restarts;
  };
  // Each setting below is built from the one before it, so a case differs from the stored settings
  // in one field and a restart can be put down to that field.
  ViewerSettings scroll = first;
  scroll.natural_scroll = true;
  ViewerSettings meter = scroll;
  meter.show_meter = true;
  ViewerSettings quality = meter;
  quality.quality = Quality::Native;
  ViewerSettings cursor = quality;
  cursor.show_cursor = true;
  const Case cases[] = {
      {"natural scrolling alone", scroll, false},
      {"the meter alone", meter, false},
      {"quality", quality, true},
      {"the same again", quality, false},
      {"the cursor", cursor, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A restart leaves the stream Starting. It is connected again here so that the next case also
    // changes a live stream.
    if (f.stream().state == StreamState::Starting) f.status(12);
    const size_t started = f.transports->started.size();
    // Put back to 1 so the check below shows what the restart chose: 2 when h265_flag is set,
    // otherwise 1.
    f.entry().codec_choice = 1;
    EXPECT_TRUE(f.owner->apply_host_value(kHost, std::any(c.settings))) << "stored";
    EXPECT_EQ(f.stream().settings, c.settings);
    EXPECT_EQ(f.transports->started.size(), started + (c.restarts ? 1 : 0));
    if (c.restarts) {
      EXPECT_EQ(f.entry().codec_choice, f.entry().h265_flag ? 2 : 1);
    }
  }
  // The last case still carries show_meter from the meter case, and the restart has not lost the
  // mirrored value.
  EXPECT_TRUE(f.entry().meter_visible);
  EXPECT_FALSE(apply_host_settings(*f.owner, HostKey{"mesh-a", "nobody"}, first));
}

// Between a status poll and the refresh that confirms it the workflow withholds
// the host's record, so a live session's gate is closed for a moment. A
// quality picked just then still restarts the stream, once the record is back.
TEST(HostStreamEngine, AQualityPickedWhileTheHostsRecordIsWithheldRestartsOnceItReturns) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  const ViewerSettings standard{.audio = false, .quality = Quality::Standard};
  ASSERT_TRUE(f.owner->apply_host_value(kHost, std::any(standard)));
  f.record(engine_description(0x1D));
  ASSERT_TRUE(f.entry().start_sent);
  ASSERT_EQ(f.transports->started.size(), 1u);

  // The mesh still counts as running, but the copy holds no target for the host.
  f.owner->set_mesh_target(kHost.mesh_id, control::MeshTargetCopy{std::nullopt, control::kMeshStateRunning});
  ASSERT_EQ(f.entry().control_state, 3) << "the session goes on";
  ViewerSettings saver = standard;
  saver.quality = Quality::DataSaver;
  EXPECT_TRUE(f.owner->apply_host_value(kHost, std::any(saver)));
  EXPECT_EQ(f.transports->started.size(), 1u) << "no session opens while the host is not known";

  f.owner->set_mesh_target(kHost.mesh_id, running_mesh());
  ASSERT_EQ(f.transports->started.size(), 2u) << "the record back, the stream restarts";
  EXPECT_EQ(f.entry().control_state, 2);
  EXPECT_EQ(f.entry().session, f.stream().generation);
  f.status(12);
  // Setting the same target once more shows that the held-back restart was used up by the first
  // return of the record.
  f.owner->set_mesh_target(kHost.mesh_id, running_mesh());
  EXPECT_EQ(f.transports->started.size(), 2u) << "and only once";
}

// Each session numbers its frames from 1: after a quality change the new
// session's first frame shows although the last one got far higher.
TEST(HostStreamEngine, ARestartedSessionsFramesCountFromItsOwnFirst) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  f.record(engine_description(0x1D));
  ASSERT_EQ(f.entry().stream_state, display_state::kReady);
  std::optional<SessionId> first = f.owner->find_session_slot(kHost);
  ASSERT_TRUE(first);
  // Frame 3600 becomes the mark that later frames of this session have to pass.
  EXPECT_TRUE(f.owner->record_stream_progress(kHost, *first, 3600, 1, 55));
  EXPECT_FALSE(f.owner->record_stream_progress(kHost, *first, 3600, 1, 55)) << "the same frame twice";

  ViewerSettings lower;
  lower.quality = Quality::DataSaver;
  ASSERT_TRUE(f.owner->apply_host_value(kHost, std::any(lower)));
  ASSERT_EQ(f.transports->started.size(), 2u) << "the quality restarts the stream";
  f.status(12);
  f.record(engine_description(0x1D));
  std::optional<SessionId> second = f.owner->find_session_slot(kHost);
  ASSERT_TRUE(second);
  // 3601 is above the old mark, so it is the outdated session id and not the count that gets it
  // refused.
  EXPECT_FALSE(f.owner->record_stream_progress(kHost, *first, 3601, 1, 55)) << "the old session is gone";
  // Frame 1 is far below 3600 and is taken only because opening the session cleared the mark.
  EXPECT_TRUE(f.owner->record_stream_progress(kHost, *second, 1, 1, 55));
  EXPECT_TRUE(f.owner->record_stream_progress(kHost, *second, 2, 1, 55));
}

TEST(HostStreamEngine, AFirstStoreAfterTheStartRecordCountsAsAChange) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  f.record(engine_description(0x1D));
  ASSERT_TRUE(f.entry().start_sent);
  // Here the start record is already out, unlike in SettingsChangeRestartsALiveStream, where the
  // first store came before it and restarted nothing.
  const uint64_t generation = f.stream().generation;
  EXPECT_TRUE(apply_host_settings(*f.owner, kHost, ViewerSettings{}));
  EXPECT_EQ(f.stream().generation, generation + 1);
}

// The kind-27 records queued on a transport, taken out of its queue.
size_t queued_control_flags(const SpawnedTransport& transport) {
  TransportLock lock(*transport.handle);
  size_t count = 0;
  // Completing each record moves the queue on to the next and empties it, so a later call counts
  // only what was queued since. Empty records are skipped before their first byte is read.
  while (auto record = lock->queue.next_outgoing_record(0)) {
    if (!record->empty() && (*record)[0] == 27) ++count;
    lock->queue.complete_record();
  }
  return count;
}

TEST(HostStreamEngine, AskAgainWithoutATransportWaitsForTheNextSession) {
  EngineFixture f;
  ASSERT_TRUE(f.owner->attach_host(kHost));
  EXPECT_TRUE(f.transports->started.empty()) << "no mesh target yet: no session";
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kAskAgain));
  EXPECT_TRUE(f.stream().control_flag_pending);
  // A second request before any session leaves one pending flag, not two; a single record goes out
  // later.
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kOpenScreenRecording));
  EXPECT_EQ(f.stream().control_flag_value, 1);

  f.owner->raise_applied_stamp(kHost.mesh_id, 1000);
  f.owner->set_mesh_target(kHost.mesh_id, running_mesh());
  ASSERT_EQ(f.transports->started.size(), 1u);
  f.status(12);
  f.record(engine_description(0x41));  // accepted, the flag allowed, no display offered
  EXPECT_EQ(queued_control_flags(f.transports->started.back()), 1u);
  EXPECT_FALSE(f.stream().control_flag_pending);
  f.record(engine_description(0x41));
  EXPECT_EQ(queued_control_flags(f.transports->started.back()), 0u) << "sent once";

  // With a live transport the flag goes out at once.
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kAskAgain));
  EXPECT_FALSE(f.stream().control_flag_pending);
  EXPECT_EQ(queued_control_flags(f.transports->started.back()), 1u);
}

TEST(HostStreamEngine, StatusCardActions) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  const size_t started = f.transports->started.size();
  // 9 is a marker that the retry has to replace with a choice of its own.
  f.entry().codec_choice = 9;
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kTryAgain));
  EXPECT_TRUE(host_engine_state(f.entry())->action_taken);
  EXPECT_NE(f.entry().codec_choice, 9);
  EXPECT_EQ(f.transports->started.size(), started + 1) << "try again restarts the stream";
  // Connected again so that the take-over also acts on a live stream and starts a transport of its
  // own.
  f.status(12);
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kTakeOver));
  EXPECT_EQ(f.transports->started.size(), started + 2);
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kStartMesh));
  EXPECT_TRUE(run_host_action(*f.owner, kHost, host_action::kRestartMesh));
  // The two mesh actions are queued in the order they were asked for, 2 for the start and 3 for
  // the restart.
  EXPECT_EQ(host_engine_state(f.entry())->pending_actions, (std::vector<uint8_t>{2, 3}));
  EXPECT_FALSE(run_host_action(*f.owner, HostKey{"mesh-a", "nobody"}, host_action::kTryAgain));
  EXPECT_EQ(text_pair("mesh-a", "peer-1"), kHost);
}

TEST(HostStreamEngine, DelayedEventsReachTheHostOrAnswerFalse) {
  EngineFixture f;
  f.attach_ready_host();
  EXPECT_TRUE(viewer_event_apply(*f.owner, kHost, 99, 0)) << "an unknown kind does nothing";
  EXPECT_FALSE(viewer_event_apply(*f.owner, HostKey{"mesh-a", "nobody"}, stream_timer::kRetry, 0));
  // The start timeout closes a session that never connected.
  const uint64_t generation = f.stream().generation;
  // No status 12 was posted, so the session is still starting when its timeout comes due. The
  // check accepts either no session or one with a newer generation.
  EXPECT_TRUE(viewer_event_apply(*f.owner, kHost, stream_timer::kStartTimeout, generation));
  EXPECT_NE(f.entry().session, std::optional<uint64_t>(generation));
}

}  // namespace
}  // namespace corvanta::viewer
