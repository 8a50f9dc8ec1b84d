/*
 * Exercises the engine's sync passes against a real viewer owner that runs on a fake clock, fake
 * transports and a fake sink. Each test drives the passes by hand, feeding rows or filling the
 * viewer tables, then reads back the owner's entries, the engine's tables and the settings the
 * listener was told of. The steps of a test build on each other: an entry removed by one step has
 * to be attached again before the next can use it. The fixture shuts the owner down at the end and
 * checks that this succeeded.
 */
#include "desktop/platform/engine/viewer_sync.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

// The rows from sync_row name this mesh and peer, so a test must attach this key before a row has
// a host entry to act on.
const HostKey kSyncHost{"mesh-a", "peer-1"};

// Only identity, freshness and mesh state vary between rows, so a different outcome between two
// passes comes from one of these three.
MeshTargetRow sync_row(MeshIdentity identity, bool fresh, uint8_t mesh_state = control::kMeshStateRunning) {
  return MeshTargetRow{kSyncHost.mesh_id, identity, fresh, 1000, mesh_state,
                       testing::member_mesh_target(kSyncHost.peer_id).target};
}

// The engine state around a real owner with the host stream engine and
// scripted transports.
struct SyncFixture {
  // Members are destroyed in reverse order, so the state and its owner go before the clock and
  // transports the owner was built over.
  testing::FakeClock clock;
  testing::FakeTransports transports;
  ViewerEngineState state;

  SyncFixture() {
    auto created = ViewerOwner::create(
        testing::fake_services(clock, std::make_shared<HostStreamEngine>(), std::make_shared<testing::FakeSink::Log>(),
                               transports),
        true, true, {});
    // The state keeps the owner alive while the cell holds only a plain pointer to it. The passes
    // reach the owner through the cell, so both must name the same one.
    state.owner = std::move(*created);
    *state.cells->owner.borrow_mut() = state.owner.get();
    state.endpoints = std::make_shared<DesktopEndpoints>();
  }
  // A test may already have closed the owner through a stopping projection, so shutdown is begun
  // only when it is still open. The closer's result is checked, which makes a failed teardown fail
  // the test.
  ~SyncFixture() {
    if (!state.owner->closed()) state.owner->begin_owner_shutdown();
    auto shut = shutdown_viewer_owner(state.owner->closer());
    EXPECT_TRUE(shut) << shut.error().text();
  }
  ViewerOwner& owner() { return *state.owner; }
  // Looked up anew on each call, because a pass may remove the entry and leave an earlier pointer
  // dangling.
  HostEntry* entry() { return owner().host_entry(kSyncHost); }
};

TEST(FeedMeshTargets, RowsBecomeTargetsAndAReplacedOrVanishedMeshIsForgotten) {
  SyncFixture f;
  ASSERT_TRUE(f.owner().attach_host(kSyncHost));
  feed_mesh_targets(f.state, {1, {sync_row({1, 1}, false)}, false});
  ASSERT_TRUE(f.entry() && f.entry()->target);
  EXPECT_FALSE(f.entry()->target_applied) << "not fresh: no applied stamp yet";
  EXPECT_TRUE(f.transports.started.empty());

  // Same identity pair, now fresh: the entry stays, gains its applied stamp, and only then does a
  // transport start.
  feed_mesh_targets(f.state, {2, {sync_row({1, 1}, true)}, false});
  EXPECT_TRUE(f.entry()->target_applied);
  EXPECT_EQ(f.transports.started.size(), 1u) << "the gate opened";

  // A row that is not fresh still replaces the stored target. The identity is unchanged, so the
  // entry survives and shows the daemon as down.
  feed_mesh_targets(f.state, {3, {sync_row({1, 1}, false, control::kMeshStateDaemonDown)}, false});
  ASSERT_TRUE(f.entry());
  EXPECT_EQ(f.entry()->target->mesh_state, control::kMeshStateDaemonDown);

  // Another daemon identity under the same name: the mesh is forgotten first.
  feed_mesh_targets(f.state, {4, {sync_row({2, 1}, true)}, false});
  EXPECT_FALSE(f.entry()) << "the host entry went with the old mesh";
  EXPECT_EQ(f.state.feed.meshes().at(kSyncHost.mesh_id), (MeshIdentity{2, 1}));

  // The identity change removed the entry, so the host is attached again to give the next, empty
  // projection something to forget.
  ASSERT_TRUE(f.owner().attach_host(kSyncHost));
  feed_mesh_targets(f.state, {5, {}, false});
  EXPECT_FALSE(f.entry()) << "a mesh the rows no longer list is forgotten";
  EXPECT_TRUE(f.state.feed.meshes().empty());

  // The last field marks the projection as stopping. This closes the owner, so the fixture's
  // destructor skips its own begin_owner_shutdown.
  feed_mesh_targets(f.state, {6, {}, true});
  EXPECT_TRUE(f.owner().closed());
  EXPECT_TRUE(f.state.life.shutdown_begun);
  feed_mesh_targets(f.state, {7, {}, true});  // once only
  EXPECT_TRUE(f.owner().closed());
}

TEST(OpenViewers, PassesDropWhatNoViewerWaitsForAndReportChangedSettings) {
  SyncFixture f;
  corvanta::testing::TempDir cache;
  auto preferences = make_preference_shared(cache.path(), SystemClock::instance());
  auto ticket_of = [&](const HostKey& key) { return *register_preference_entry(*preferences, key.mesh_id, key.peer_id); };
  const HostKey pending{"mesh-a", "pending"};
  const HostKey held{"mesh-a", "held"};
  const HostKey released{"mesh-a", "released"};
  // One opening viewer for each way through the prune: an open request still pending keeps the
  // first, a ticket in the registry removes the second, and the third goes once the worker takes
  // its ticket's release.
  for (const HostKey& key : {pending, held, released}) f.state.opens.opening_viewers.emplace(key, ticket_of(key));
  f.state.opens.registry.borrow_mut()->tickets.emplace(held, ticket_of(held));
  prune_opening_viewers(f.state, *preferences, [&](const HostKey& key) { return key == pending; });
  EXPECT_EQ(f.state.opens.opening_viewers.size(), 1u);
  EXPECT_TRUE(f.state.opens.opening_viewers.contains(pending));

  // An open viewer follows its host's settings and goes with them.
  std::vector<ViewerSettings> reported;
  f.state.opens.change_listener = [&](const HostKey&, const ViewerSettings& settings) { reported.push_back(settings); };
  ASSERT_TRUE(f.owner().attach_host(kSyncHost));
  ASSERT_TRUE(f.state.endpoints->register_endpoint({kSyncHost.mesh_id, kSyncHost.peer_id, "/run/none.sock"},
                                                   EndpointProjection{false, {{{kSyncHost.mesh_id, {1, 1}}}}}));
  // Indexing creates both viewers with no settings waiting. One host has an entry but no settings
  // and the other has no entry, so a single pass removes them for different reasons.
  f.state.opens.open_viewers[kSyncHost];
  f.state.opens.open_viewers[HostKey{"mesh-a", "gone"}];
  sync_open_viewers(f.state);
  EXPECT_TRUE(f.state.opens.open_viewers.empty()) << "no settings yet, and a host without an entry";
  EXPECT_FALSE(f.state.endpoints->find(kSyncHost)) << "its endpoint went with it";

  // The pass above removed this viewer, so it is opened again. Its endpoint is not registered
  // again, since staying open depends on the entry and its settings.
  f.state.opens.open_viewers[kSyncHost];
  const ViewerSettings settings{.audio = false, .quality = Quality::Native};
  ASSERT_TRUE(apply_host_settings_checked(f.state, kSyncHost, settings));
  // The first pass reports the settings and the second finds them unchanged, so two passes give
  // one report.
  sync_open_viewers(f.state);
  sync_open_viewers(f.state);
  ASSERT_EQ(reported.size(), 1u) << "reported once per change";
  EXPECT_EQ(reported[0], settings);
  // Changing a single field is enough to count as a change and bring a second report.
  ViewerSettings scrolled = settings;
  scrolled.natural_scroll = true;
  ASSERT_TRUE(apply_host_settings_checked(f.state, kSyncHost, scrolled));
  sync_open_viewers(f.state);
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_TRUE(f.state.opens.open_viewers.contains(kSyncHost));
}

// Reopening a host whose previous session's revocation is still pending: the
// owner refuses the window's settings for now, and the open viewer keeps them
// with its endpoint (its stream must still connect) until they apply.
TEST(OpenViewers, SettingsRefusedWhileARevocationIsPendingWaitWithTheirEndpoint) {
  SyncFixture f;
  std::vector<ViewerSettings> reported;
  f.state.opens.change_listener = [&](const HostKey&, const ViewerSettings& settings) { reported.push_back(settings); };
  ASSERT_TRUE(f.owner().attach_host(kSyncHost));
  feed_mesh_targets(f.state, {1, {sync_row({1, 1}, true)}, false});
  ASSERT_EQ(f.transports.started.size(), 1u);
  // The record enters through the started transport's queue, and draining makes the resulting
  // revocation pending on the owner. Its identity is needed again below to acknowledge it.
  f.transports.started[0].queue->on_video_record(DesktopRecord{6, {0, 0, 0, 9, 1}}, 1);
  f.owner().drain_host_revocations();
  const auto pending = f.owner().pending_host_revocation(kSyncHost);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(f.state.endpoints->register_endpoint({kSyncHost.mesh_id, kSyncHost.peer_id, "/run/none.sock"},
                                                   EndpointProjection{false, {{{kSyncHost.mesh_id, {1, 1}}}}}));

  const ViewerSettings settings{.audio = true, .quality = Quality::Native};
  ASSERT_FALSE(apply_host_settings_checked(f.state, kSyncHost, settings));
  // One of the two copies is the `unapplied` one. That waiting copy keeps the viewer and its
  // endpoint through both passes although the owner refused the settings.
  f.state.opens.open_viewers[kSyncHost] = OpenViewer{settings, settings};
  sync_open_viewers(f.state);
  sync_open_viewers(f.state);
  EXPECT_TRUE(f.state.opens.open_viewers.contains(kSyncHost));
  EXPECT_TRUE(f.state.endpoints->find(kSyncHost)) << "the stream can still connect";
  EXPECT_TRUE(reported.empty());

  const auto slot = f.owner().find_session_slot(kSyncHost);
  ASSERT_TRUE(slot);
  // The acknowledgement names the session by token and generation and the revocation by its
  // identity. Once it is taken nothing is pending, and the next pass can apply the waiting
  // settings.
  f.owner().acknowledge_stream_identity(kSyncHost, slot->token, slot->generation, pending->identity);
  ASSERT_FALSE(f.owner().pending_host_revocation(kSyncHost));
  sync_open_viewers(f.state);
  ASSERT_TRUE(f.state.opens.open_viewers.contains(kSyncHost));
  EXPECT_FALSE(f.state.opens.open_viewers.at(kSyncHost).unapplied);
  const HostEngineState* engine = host_engine_state(*f.entry());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->stream.settings, settings) << "applied once the owner takes them";
  EXPECT_TRUE(reported.empty()) << "the window's own settings are not a change";
  EXPECT_TRUE(f.state.endpoints->find(kSyncHost));
}

}  // namespace
}  // namespace corvanta::viewer
