/*
 * Checks which card actions a window's link refuses, what "Try Again" does to a session, and how
 * view states read as statuses. The fixture puts a link over an engine state with a real owner and
 * scripted transports. Tests attach the host, write a connect phase straight into its controller
 * and then ask the link. The last test needs no link and feeds hand-made view states to the two
 * conversion functions.
 */
#include "desktop/platform/engine/viewer_link_actions.hpp"

#include <gtest/gtest.h>

#include <array>

#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

using desktop::ConnectPhase;
using PhaseKind = ConnectPhase::Kind;

const HostKey kLinkHost{"mesh-a", "peer-1"};

// A link over an engine state around a real owner whose host stream engine
// starts scripted transports; the test sets the host's connect phase.
struct LinkFixture {
  // The clock and the transports are declared before `state` and so are destroyed after it; the
  // owner's services are built from both.
  testing::FakeClock clock;
  testing::FakeTransports transports;
  std::shared_ptr<ViewerEngineState> state = std::make_shared<ViewerEngineState>();
  std::shared_ptr<const void> token = std::make_shared<int>(0);
  // Initialised from `state` and `token`, which therefore have to be declared above it.
  ViewerWindowLink link{kLinkHost, state, token};

  LinkFixture() {
    auto created = ViewerOwner::create(
        testing::fake_services(clock, std::make_shared<HostStreamEngine>(), std::make_shared<testing::FakeSink::Log>(),
                               transports),
        true, true, {});
    // `state` owns the owner, while the cell is given just the raw pointer that the link borrows.
    state->owner = std::move(*created);
    *state->cells->owner.borrow_mut() = state->owner.get();
    state->endpoints = std::make_shared<DesktopEndpoints>();
  }
  ~LinkFixture() {
    // The phases set by hand leave a session the controller forgot: the host goes first.
    state->owner->detach_host(kLinkHost);
    // shutdown_viewer_owner expects a shutdown that has begun, so one is started here unless the
    // test has already closed the owner.
    if (!state->owner->closed()) state->owner->begin_owner_shutdown();
    EXPECT_TRUE(shutdown_viewer_owner(state->owner->closer()));
  }
  // The host attached and fed its target, so that a session starts.
  void attach() {
    // A failed ASSERT leaves only this function, which is why callers wrap attach() in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(state->owner->attach_host(kLinkHost));
    feed_mesh_targets(*state, {1,
                               {MeshTargetRow{kLinkHost.mesh_id, {1, 1}, true, 1000, control::kMeshStateRunning,
                                              testing::member_mesh_target(kLinkHost.peer_id).target}},
                               false});
  }
  // Returns a reference into the live controller, so assigning to it puts the host in that phase.
  // The host must be attached first, as its entry is dereferenced unchecked.
  ConnectPhase& phase() { return host_engine_state(*state->owner->host_entry(kLinkHost))->stream.controller.phase; }
};

// Turns "no refusal" into a word, so that the table below can hold plain strings for both
// outcomes.
std::string refusal_text(const std::optional<std::string>& refusal) { return refusal.value_or("allowed"); }

TEST(ViewerLinkActions, RefusalsFollowTheHostsStateAndMeshActionsAreAlwaysRefused) {
  const std::string attaches(kRefusalAttachesOnly);
  const std::string not_offered(kRefusalNotOffered);
  // The position in `refusals` is the action number. Positions 2 and 3 are the mesh actions and
  // read the same in each row, whatever the phase.
  const struct {
    ConnectPhase phase;
    std::array<std::string, 6> refusals;  // actions 0..5
  } cases[] = {
      // Connecting offers nothing.
      {{PhaseKind::Connecting, 0, 0, 1}, {not_offered, not_offered, attaches, attaches, not_offered, not_offered}},
      // The mesh is not running: "Restart Mesh" is offered and still refused.
      {{PhaseKind::Unavailable, 5}, {not_offered, not_offered, attaches, attaches, not_offered, not_offered}},
      // Waiting for a direct link offers "Try Again".
      {{PhaseKind::Unavailable, 13}, {"allowed", not_offered, attaches, attaches, not_offered, not_offered}},
      // Refused by the host (ended, "Not Allowed"): "Try Again".
      {{PhaseKind::Failed, 8, 1}, {"allowed", not_offered, attaches, attaches, not_offered, not_offered}},
      // Taken over: "Take Over…"; an ended session may also be tried again.
      {{PhaseKind::Failed, 6, 14}, {"allowed", "allowed", attaches, attaches, not_offered, not_offered}},
      // This computer (ended, offers nothing of its own): "Try Again" only.
      {{PhaseKind::Failed, 8, 0}, {"allowed", not_offered, attaches, attaches, not_offered, not_offered}},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps a phase set by hand from reaching the next one.
    LinkFixture f;
    ASSERT_NO_FATAL_FAILURE(f.attach());
    f.phase() = c.phase;
    for (uint8_t action = 0; action < 6; ++action) {
      EXPECT_EQ(refusal_text(f.link.action_refusal(action)), c.refusals[action])
          << "phase " << int(c.phase.kind) << "/" << int(c.phase.code) << " action " << int(action);
    }
  }
  // This host was never attached, so the phase lookup finds no entry and both the check and the
  // action itself are refused.
  LinkFixture without_entry;
  EXPECT_EQ(refusal_text(without_entry.link.action_refusal(0)), not_offered);
  EXPECT_EQ(without_entry.link.perform_action(0), not_offered);
}

TEST(ViewerLinkActions, TryAgainOnAnEndedSessionStartsOverAndIsThenNoLongerOffered) {
  LinkFixture f;
  ASSERT_NO_FATAL_FAILURE(f.attach());
  // Taken after attaching, which may already have started a transport, so the comparison below
  // counts just what the retry adds.
  const size_t started = f.transports.started.size();
  f.phase() = ConnectPhase{PhaseKind::Failed, 8, 1};
  const ViewerViewState ended = f.link.link_view_state(false);
  EXPECT_EQ(viewer_status_of(ended).kind, desktop::ViewerStatus::Kind::Ended);
  EXPECT_EQ(viewer_status_of(ended).state.code, 5);

  EXPECT_EQ(f.link.retry_session(), std::nullopt);
  // Leaving Failed matters for the second try: the rule for ended sessions no longer applies, and
  // the action has to be among those the new state offers.
  EXPECT_NE(f.phase().kind, PhaseKind::Failed);
  EXPECT_GT(f.transports.started.size(), started) << "a new session";
  EXPECT_EQ(f.link.perform_action(0), std::string(kRefusalNotOffered)) << "the second try is refused";
  EXPECT_EQ(f.link.perform_action(3), std::string(kRefusalAttachesOnly));
}

TEST(ViewerLinkActions, AClosedLinkAnswersAsClosedAndTouchesNothing) {
  LinkFixture f;
  ASSERT_NO_FATAL_FAILURE(f.attach());
  f.phase() = ConnectPhase{PhaseKind::Failed, 8, 1};
  f.link.close_link();
  // Closing a second time must change nothing.
  f.link.close_link();
  // These are the four actions that are not about the mesh; they get as far as the engine lookup
  // and find it closed.
  for (uint8_t action : {0, 1, 4, 5}) {
    EXPECT_EQ(f.link.action_refusal(action), std::string(kRefusalViewerClosed));
    EXPECT_EQ(f.link.perform_action(action), std::string(kRefusalViewerClosed));
  }
  // Mesh actions are refused before that lookup, so closing the link does not change their text.
  EXPECT_EQ(f.link.action_refusal(2), std::string(kRefusalAttachesOnly));
  // The fixture still holds the engine state, so the phase can be read directly to show that no
  // retry reached the session.
  EXPECT_EQ(f.phase().kind, PhaseKind::Failed) << "nothing was tried";
  // A closed link still gives a view state. Its phase is not the failed one, although the host's
  // own phase is, so the card shows Current and not Ended.
  const ViewerViewState view = f.link.link_view_state(true);
  ASSERT_TRUE(view.desktop);
  EXPECT_EQ(view.desktop->kind, desktop::DesktopStateKind::Disconnected);
  EXPECT_EQ(viewer_status_of(view).kind, desktop::ViewerStatus::Kind::Current) << "it says Disconnected";
  EXPECT_FALSE(f.link.link_meter_report());
}

TEST(ViewerLinkActions, ViewStatesReadAsCardStatusesAndOverlayStatuses) {
  using desktop::DesktopState;
  using desktop::DesktopStateKind;
  using Status = desktop::ViewerStatus::Kind;
  const DesktopState connecting{.kind = DesktopStateKind::Connecting};
  const DesktopState reconnecting{.kind = DesktopStateKind::Reconnecting, .code = 1, .value = 2};
  // The first and last rows hold the same Connecting state and differ in the host entry: without
  // one the card reads Connecting, with one Current. The values 7 and 9 belong to phases other
  // than reconnecting and give word 0, while the reconnecting row passes its 2 through.
  const struct {
    ViewerViewState view;
    Status status;
    uint64_t word;
  } cases[] = {
      {{connecting, false, 0, false, 0, 0}, Status::Connecting, 0},
      {{std::nullopt, true, 4, true, 3, 7}, Status::NothingToShow, 0},
      {{DesktopState{.kind = DesktopStateKind::Ended, .code = 5}, false, 0, true, 5, 7}, Status::Ended, 0},
      {{reconnecting, true, 4, true, 4, 2}, Status::Current, 2},
      {{connecting, false, 0, true, 2, 9}, Status::Current, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer_status_of(c.view).kind, c.status);
    const desktop::HostViewStatus status = host_view_status_of(c.view);
    EXPECT_EQ(status.word, c.word);
    EXPECT_EQ(status.control_state, c.view.control_state);
    EXPECT_EQ(status.state, c.view.desktop);
  }
}

}  // namespace
}  // namespace corvanta::viewer
