#include "desktop/session/host_stream_engine.hpp"

#include <gtest/gtest.h>

#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

using testing::FakeClock;
using testing::FakeSink;
using testing::FakeTransports;

const HostKey kHost{"mesh-a", "peer-1"};

control::MeshTargetCopy running_mesh() {
  control::MeshTarget mesh;
  control::MeshTargetPeer peer;
  peer.row.peer_id = kHost.peer_id;
  peer.row.online = true;
  peer.row.link = desktop::LinkKind::from_word("direct");
  peer.row.access = control::TextMap{{"desktop", "member"}};
  mesh.peers.push_back(peer);
  mesh.peer_map[kHost.peer_id] = peer.row;
  mesh.status = control::MeshTargetStatus{control::MemberRole::from_word("member"), 1, true};
  return {mesh, control::kMeshStateRunning};
}

struct EngineFixture {
  FakeClock clock;
  std::shared_ptr<HostStreamEngine> engine = std::make_shared<HostStreamEngine>();
  std::shared_ptr<FakeSink::Log> sink = std::make_shared<FakeSink::Log>();
  std::shared_ptr<FakeTransports> transports = std::make_shared<FakeTransports>();
  std::unique_ptr<ViewerOwner> owner;

  EngineFixture() {
    OwnerServices services = testing::fake_services(clock, engine, sink, *transports);
    owner = std::move(*ViewerOwner::create(std::move(services), true, true, {}));
  }
  ~EngineFixture() {
    owner->begin_owner_shutdown();
    (void)shutdown_viewer_owner(owner->closer());
  }

  HostEntry& entry() { return *owner->host_entry(kHost); }
  HostStream& stream() { return host_engine_state(entry())->stream; }
  void attach_ready_host() {
    ASSERT_TRUE(owner->attach_host(kHost));
    owner->raise_applied_stamp(kHost.mesh_id, 1000);
    owner->set_mesh_target(kHost.mesh_id, running_mesh());
  }
  void status(uint8_t code) {
    testing::post_status(transports->started.back(), code);
    owner->pump_session_events();
  }
  void record(const desktop::DaemonRecord& r) { engine->apply_record(entry(), *owner, stream().generation, r); }
};

desktop::daemon_record::StreamDescription engine_description(uint8_t flags) {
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

  f.record(engine_description(0x1D));
  EXPECT_TRUE(f.entry().start_sent);
  EXPECT_EQ(f.entry().stream_state, display_state::kReady);
  TransportLock lock(*f.transports->started.back().handle);
  EXPECT_TRUE(lock->started);
  EXPECT_EQ(lock->stream_id1, 7u);
  EXPECT_EQ(lock->stream_id2, 55u);
}

TEST(HostStreamEngine, EndWithoutADisplayRetriesAfterTwoSeconds) {
  EngineFixture f;
  f.attach_ready_host();
  f.status(12);
  f.record(engine_description(0x01));
  ASSERT_EQ(f.entry().stream_state, display_state::kNotOffered);
  f.record(desktop::daemon_record::SessionEnd{.reason = 9});
  EXPECT_FALSE(f.entry().session);
  ASSERT_EQ(f.owner->delayed().size(), 1u);
  EXPECT_EQ(f.owner->delayed()[0].kind, stream_timer::kRetry);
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
  EXPECT_TRUE(f.owner->apply_host_value(kHost, std::any(ViewerSettings{.audio = false})));
  EXPECT_FALSE(f.owner->apply_host_value(kHost, std::any(ViewerSettings{.audio = false}))) << "unchanged";
  EXPECT_EQ(f.stream().generation, generation + 1);
  EXPECT_EQ(f.transports->started.size(), 2u);
}

}  // namespace
}  // namespace corvanta::viewer
