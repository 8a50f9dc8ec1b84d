/*
 * Drives a `ViewerOwner` through a fixture whose fake engine logs the calls it gets and whose
 * clock is set by hand. The tests check entries, meters and delayed events after each step, and
 * count logged calls to show what was routed and what was held back. Session tests open a session
 * through the fake engine and compare its id with a forged one.
 */
#include "desktop/session/viewer_owner.hpp"

#include <gtest/gtest.h>

#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

using testing::host;
using testing::OwnerFixture;

// The single row uses the peer id that `host(1)` refers to, so refreshing that host finds both a
// peer and the label "Desk".
control::MeshTargetCopy owner_target(uint8_t state) {
  control::MeshTarget mesh;
  control::MeshTargetPeer peer;
  peer.row.peer_id = "peer-1";
  peer.label = "Desk";
  mesh.peers.edit().push_back(peer);
  return {mesh, state};
}

TEST(ViewerOwner, LimitsOutsideTheirRangesAreRefused) {
  struct Case {
    OwnerLimits limits;
    bool valid;
  };
  // The numbers are hosts, transports and events per pump. Each refused case breaks one limit by
  // one step, such as 33 transports or 257 events, and the last two sit on the lower and upper
  // ends.
  for (const Case& c : {Case{{0, 8, 32}, false}, Case{{8, 33, 32}, false}, Case{{8, 8, 257}, false},
                        Case{{8, 0, 32}, false}, Case{{8, 8, 0}, false}, Case{{1, 1, 1}, true},
                        Case{{32, 32, 256}, true}}) {
    OwnerFixture fixture(c.limits);
    EXPECT_EQ(fixture.owner != nullptr, c.valid) << c.limits.max_hosts << " " << c.limits.max_transports;
  }
  OwnerServices services;
  // The services are left empty: the limits are checked before any of them is used.
  auto refused = ViewerOwner::create(std::move(services), false, false, {0, 8, 32});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid viewer owner limits");
  EXPECT_EQ(refused.error().code, EINVAL);
}

TEST(ViewerOwner, HostLimitAndShutdownLeaveNoEntryOrMeterBehind) {
  OwnerFixture f;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.owner->attach_host(host(i)));
  // The ninth host is refused before a meter is made for it, which the next two checks confirm.
  EXPECT_FALSE(f.owner->attach_host(host(8)));
  EXPECT_FALSE(f.owner->has_meter(host(8)));
  EXPECT_EQ(f.owner->host_entry(host(8)), nullptr);
  EXPECT_TRUE(f.owner->attach_host(host(3))) << "a known host is not counted twice";
  EXPECT_EQ(f.engine->count("changed", host(3)), 1u) << "attaching an attached host routes nothing";

  f.owner->detach_host(host(0));
  EXPECT_FALSE(f.owner->has_meter(host(0)));
  // One change from attaching and one from detaching.
  EXPECT_EQ(f.engine->count("changed", host(0)), 2u) << "detaching routes the change before the entry goes";

  f.owner->begin_owner_shutdown();
  // Seven entries are left, so there is room; the refusal comes from the owner being closed, and
  // the meter made for the attempt is taken back.
  EXPECT_FALSE(f.owner->attach_host(host(0)));
  EXPECT_FALSE(f.owner->has_meter(host(0)));
  EXPECT_EQ(f.owner->host_entry(host(0)), nullptr);
  // Shutdown refreshes the remaining entries but does not erase them.
  EXPECT_TRUE(f.owner->host_entry(host(1))->closed_copy);
}

TEST(ViewerOwner, EntryStampTakenWhenTheMeshStartsRunning) {
  OwnerFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  auto applied = [&] { return f.owner->host_entry(host(1))->target_applied; };

  // The daemon not running (4) is no reason to wait for a projection.
  f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateDaemonDown));
  // No stamp has been taken yet, so the comparison is 0 >= 0.
  EXPECT_TRUE(applied());
  f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateRunning));
  // Starting to run took stamp 1 while the applied stamp is still 0.
  EXPECT_FALSE(applied());
  EXPECT_EQ(f.owner->host_entry(host(1))->peer_label, "Desk");
  f.owner->raise_applied_stamp("mesh-a", 1);
  // Raising the stamp alone does not touch the entry; the refresh recomputes `target_applied`.
  f.owner->refresh_mesh_hosts("mesh-a");
  EXPECT_TRUE(applied());
  f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateRunning));
  EXPECT_TRUE(applied()) << "staying up takes no new stamp";

  f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateDaemonDown));
  f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateRunning));
  EXPECT_FALSE(applied()) << "coming up again takes stamp 2";
  f.owner->raise_applied_stamp("mesh-a", 1);
  f.owner->refresh_mesh_hosts(std::nullopt);
  EXPECT_FALSE(applied()) << "the applied stamp never goes down";
  f.owner->raise_applied_stamp("mesh-a", 2);
  f.owner->refresh_mesh_hosts(std::nullopt);
  EXPECT_TRUE(applied());

  // A sleep change raises the floor over every mesh.
  f.owner->raise_stamp_floor();
  f.owner->refresh_mesh_hosts(std::nullopt);
  // The floor took stamp 3, above the applied 2, although the mesh's own entry stamp is still 2.
  EXPECT_FALSE(applied());
  f.owner->raise_applied_stamp("mesh-a", 3);
  f.owner->refresh_mesh_hosts(std::nullopt);
  EXPECT_TRUE(applied());
}

TEST(ViewerOwner, ForgetMeshRemovesOnlyItsHosts) {
  OwnerFixture f;
  HostKey other = host(1, "mesh-b");
  for (const auto& key : {host(1), host(2), other}) ASSERT_TRUE(f.owner->attach_host(key));
  f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateRunning));
  f.owner->post_delayed_event(host(1), 2, 7, 5);
  f.owner->post_delayed_event(other, 2, 7, 5);
  // Puts a held host in the mesh, so forgetting it also covers that state.
  ASSERT_TRUE(f.owner->set_host_held(host(2), true));

  f.owner->forget_mesh("mesh-a");
  for (const auto& key : {host(1), host(2)}) {
    EXPECT_EQ(f.owner->host_entry(key), nullptr);
    EXPECT_FALSE(f.owner->has_meter(key));
    EXPECT_EQ(f.engine->count("changed", key), 2u);
  }
  // Two events were posted, one per mesh, and only the one for "mesh-b" may survive.
  ASSERT_EQ(f.owner->delayed().size(), 1u);
  EXPECT_EQ(f.owner->delayed()[0].host, other);
  EXPECT_TRUE(f.owner->has_meter(other));
  EXPECT_EQ(f.engine->count("changed", other), 1u);
}

TEST(ViewerOwner, RefreshAfterALongGapOrABackwardClockRoutesAnExtraUpdate) {
  struct Case {
    double step;
    size_t extra;
  };
  // The last refresh is at 100. A step of 11 exceeds the gap of 10, 9 does not, and -1 puts the
  // clock behind that refresh.
  for (const Case& c : {Case{11, 1}, Case{9, 0}, Case{-1, 1}}) {
    OwnerFixture f;
    f.clock.set(100);
    ASSERT_TRUE(f.owner->attach_host(host(1)));
    // Supplies the peer row, so the regular update is logged as "peer-update" and stays out of the
    // "update" count.
    f.owner->set_mesh_target("mesh-a", owner_target(control::kMeshStateRunning));
    size_t before = f.engine->count("update", host(1));
    f.clock.set(100 + c.step);
    f.owner->refresh_mesh_hosts("mesh-a");
    EXPECT_EQ(f.engine->count("update", host(1)) - before, c.extra) << c.step;
    EXPECT_EQ(f.engine->calls.back().what, "peer-update") << "the regular update comes last";
  }
}

TEST(ViewerOwner, TokenGuardedOperationsIgnoreStaleSessions) {
  OwnerFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  DesktopSession& session = f.engine->open(*f.owner, host(1), 5);
  SessionId current = session.id();
  // Same generation as the open session but a new token, so only the token comparison can reject
  // it.
  SessionId stale{std::make_shared<const SessionToken>(), 5};
  // The reference stays valid through the test because map entries do not move and the host is not
  // detached.
  HostEntry& entry = *f.owner->host_entry(host(1));
  entry.stream_state = kStreamRunning;

  EXPECT_FALSE(f.owner->record_stream_progress(host(1), stale, 1, 0, 0));
  EXPECT_FALSE(f.owner->apply_host_state(host(1), stale, true));
  f.owner->mark_host_closed(host(1), stale);
  EXPECT_EQ(entry.audio_state, 0);

  EXPECT_TRUE(f.owner->record_stream_progress(host(1), current, 4, 0, 0));
  EXPECT_FALSE(f.owner->record_stream_progress(host(1), current, 4, 0, 0)) << "an equal mark is no progress";
  EXPECT_TRUE(f.owner->record_stream_progress(host(1), current, 5, 0, 0));
  entry.input_blocking = 1;
  // Mark 6 would be progress after 5; the blocked input alone refuses it.
  EXPECT_FALSE(f.owner->record_stream_progress(host(1), current, 6, 0, 0));

  f.owner->mark_host_closed(host(1), current);
  EXPECT_EQ(entry.audio_state, kAudioEndedState);
  f.owner->end_host_session(host(1), current);
  EXPECT_EQ(f.engine->count("end", host(1)), 0u) << "no session end before the start record";
  entry.start_sent = true;
  f.owner->end_host_session(host(1), current);
  EXPECT_EQ(f.engine->count("end", host(1)), 1u);

  // A false flag selects the reason for no common video format, checked below as 13.
  ASSERT_TRUE(f.owner->apply_host_state(host(1), current, false));
  auto* end = std::get_if<desktop::daemon_record::SessionEnd>(&*f.engine->calls.back().record);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->reason, 13);
  // The engine saw phase 2 while it applied the record, and the owner is back at 3 once the call
  // returns.
  EXPECT_EQ(f.engine->phase_seen, 2);
  EXPECT_EQ(f.owner->phase(), 3);
}

TEST(ViewerOwner, HostOptionRoutesOnlyAChangeWhileControlled) {
  OwnerFixture f;
  EXPECT_FALSE(f.owner->set_host_option(host(1), 3));
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  // Any state from 2 to 4 lets an option change through to the engine.
  f.owner->host_entry(host(1))->control_state = 3;
  EXPECT_TRUE(f.owner->set_host_option(host(1), 3));
  // The repeated value still succeeds but is no change, so the count below stays at one.
  EXPECT_TRUE(f.owner->set_host_option(host(1), 3));
  EXPECT_EQ(f.engine->count("option", host(1)), 1u);
  EXPECT_TRUE(f.owner->apply_host_value(host(1), std::any(1)));
  // With no revocation pending, the engine's own answer is what the caller gets back.
  f.engine->value_answer = false;
  EXPECT_FALSE(f.owner->apply_host_value(host(1), std::any(1)));
}

}  // namespace
}  // namespace corvanta::viewer
