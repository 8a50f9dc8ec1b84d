/*
 * Drives the invite slot through fake services, a manual clock and direct calls to invite_tick, so
 * a test decides when each tick happens. A test raises a request in the fake services, ticks to
 * open the slot, and reads the outcome from the locked state or from the published wizard.
 * Commands go through the loop work's carry_out; role lookups, role changes and saves run as jobs
 * that have to be waited out before their effects are checked. Where a session needs a daemon, the
 * test holds the other end of a socket pair and writes the daemon's lines itself.
 */
#include "src/app/workflow/invite_slot.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>

#include "core/base/testing/log_capture.hpp"
#include "core/control/line_connection.hpp"

#include "src/app/workflow/invite_jobs.hpp"
#include "src/app/workflow/invite_readiness.hpp"
#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;

// The fixture's default: each probe fails, so a session gets no channel and a test sees only what
// the slot and its readiness do.
class NoDaemon final : public EndpointProbe {
 public:
  Expected<ControlChannel, control::ControlError> probe_control_endpoint(std::string_view,
                                                                         Clock::Duration) override {
    return std::unexpected(control::ControlError::not_responding());
  }
};

// Hands the session one end of a socket pair and keeps the daemon's end.
class PairProbe final : public EndpointProbe {
 public:
  // A second probe replaces the kept connection, so a reference from wait_daemon is good for one
  // session only.
  Expected<ControlChannel, control::ControlError> probe_control_endpoint(std::string_view,
                                                                         Clock::Duration) override {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // With a receive timeout on the daemon's end, a line that never comes ends as a failed read
    // after five seconds instead of hanging the test.
    timeval timeout{5, 0};
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    {
      // The connection is stored under the mutex before the notification, because the test may
      // already be waiting in wait_daemon.
      std::lock_guard lock(mutex);
      daemon.emplace(OwnedFd(pair[1]), control::kControlLineLimits);
    }
    connected.notify_all();
    return split_control_channel(OwnedFd(pair[0]));
  }
  // Hands out a reference into the optional, which the test then uses without the mutex. There is
  // no connection to refer to after a timeout, hence the abort.
  control::LineConnection& wait_daemon() {
    std::unique_lock lock(mutex);
    // The predicate also covers a probe that came before the wait began, whose notification would
    // otherwise be missed.
    connected.wait_for(lock, 5s, [&] { return daemon.has_value(); });
    if (!daemon) std::abort();
    return *daemon;
  }

  std::mutex mutex;
  std::condition_variable connected;
  std::optional<control::LineConnection> daemon;
};

// A failed read becomes a text that no expected JSON line equals, so the comparison in the test
// fails with something readable.
std::string read_line(control::LineConnection& line) {
  auto read = line.read_line();
  return read ? *read : std::string("<no line>");
}

class InviteSlotTest : public ::testing::Test {
 protected:
  InviteSlotTest() {
    shared->services = services;
    services->probe = std::make_shared<NoDaemon>();
    // The clock is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; the default one would delete an object that was not allocated on its own.
    services->clock = std::shared_ptr<Clock>(&clock, [](Clock*) {});
  }

  std::optional<std::string> open_mesh() {
    auto state = shared->state.lock();
    if (!state->invite) return std::nullopt;
    return state->invite->mesh_id;
  }
  // Shares ownership of the flag, so a test can still read it once the slot is gone. Like
  // readiness(), it needs an open slot: the optional is not checked.
  std::shared_ptr<std::atomic<uint8_t>> liveness() { return shared->state.lock()->invite->live; }
  void set_visible(bool visible) { shared->state.lock()->window_visible = visible; }
  // Counts the sessions made so far. Closing a slot does not lower it, which lets a test tell a
  // slot that was kept from one that was reopened.
  size_t sessions() {
    std::lock_guard lock(services->mutex);
    return services->sessions.size();
  }
  ServiceReadiness readiness() { return shared->state.lock()->invite->readiness; }
  // A mesh whose daemon runs and reached its mesh, with one other device.
  void mesh_ready(const std::string& mesh_id) {
    control::StatusReply status;
    status.connected = true;
    control::PeerEntryWire pad;
    pad.peer_id = kPadId;
    pad.display_name = "Pad";
    MeshRecord record;
    record.id = mesh_id;
    record.run_state.state = MeshRunState::Running{status, {pad}};
    // Files start at Member and writes at Admin; the sharing tests build on this gap when they
    // move the files level past the write level.
    record.draft.files_access = AccessLevel::Member;
    record.draft.files_write_access = AccessLevel::Admin;
    record.draft.export_root = "/srv/share";
    std::lock_guard lock(services->mutex);
    services->records[mesh_id] = record;
    services->daemon_ready.insert(mesh_id);
    MeshSnapshot listed;
    listed.id = mesh_id;
    listed.draft.mesh_name = "Home";
    // The listed mesh carries the same run state as the record, so the peer list with the pad can
    // be found through either one.
    listed.run_state = record.run_state;
    services->model.meshes.push_back(listed);
  }
  // Opens the invite of a ready mesh and answers as its daemon up to the link.
  control::LineConnection& open_with_link(const std::shared_ptr<PairProbe>& probe) {
    // The probe has to be in place before the second tick, which starts the session that uses it.
    services->probe = probe;
    mesh_ready("home");
    services->request = FirstJoinPrompt{"home", 0};
    invite_tick(shared);  // opens
    invite_tick(shared);  // the service is ready: the session starts
    control::LineConnection& daemon = probe->wait_daemon();
    // The session speaks first. Reading its line before answering keeps the exchange in step:
    // hello, hello back, invite request, link.
    read_line(daemon);
    EXPECT_TRUE(daemon.write_line(R"({"kind":"hello","protocol_version":5})"));
    read_line(daemon);  // the invite request
    EXPECT_TRUE(daemon.write_line(R"({"kind":"invite_ready","uri":"link","expires_secs":120})"));
    // At this point the link has only been written; the session may not have taken it in yet, so a
    // test that depends on it calls wait_session.
    return daemon;
  }
  // Takes its own handle to the session so the state is not locked while it polls. It gives up
  // after 500 rounds of 10 ms, about five seconds, and returns the last view without failing, so
  // the caller's own checks have to catch a timeout.
  InviteViewState wait_session(const std::function<bool(const InviteViewState&)>& done) {
    auto session = shared->state.lock()->invite->session;
    for (int i = 0; i < 500 && !done(invite_view_state(*session)); ++i) std::this_thread::sleep_for(10ms);
    return invite_view_state(*session);
  }
  // Reads what is published for the window rather than the raw slot, so checks on it cover the
  // projection as well.
  std::optional<InviteWizardState> wizard() {
    return testing::published_now(*shared).invite_wizard;
  }
  // Reopens the wizard of a device that joined earlier, with its role known.
  void open_setup(const std::string& mesh_id, std::optional<FirstJoinDraft> draft = std::nullopt) {
    // A stored setup makes the tick open the slot on the joined step. The answer for the pad is
    // stored before the tick so that the role lookup can end and wait_jobs can return.
    services->setups[mesh_id] = PendingFirstJoinSetup{kPadId, "Pad", mesh_id, std::move(draft)};
    services->peer_answers[kPadId] = MemberLookup{kPadId, OwnRole(OwnRole::Kind::Member), std::nullopt, false};
    services->request = FirstJoinPrompt{mesh_id, 0};
    invite_tick(shared);
    wait_jobs();
  }
  // The assertion returns from this helper only: after a timeout the test is marked failed but
  // runs on.
  void wait_jobs() {
    for (int i = 0; i < 500 && shared->counts.jobs() != 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(shared->counts.jobs(), 0u);
  }

  // Begins with "padpad", the short id a daemon line reports in the joined test, so the two can be
  // matched by prefix.
  static constexpr const char* kPadId = "padpadpadpadpadpadpadpadpadpadpadpadpadpadpadpadpadp";

  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  // Members are initialized in the order they are declared: this one needs the channel and the
  // clock above it, and the loop work below needs this one.
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  WorkflowLoopWork work{shared};
};

TEST_F(InviteSlotTest, TheSlotFollowsTheRequestAndTheWindow) {
  invite_tick(shared);
  EXPECT_FALSE(open_mesh());  // nothing asked for

  services->request = FirstJoinPrompt{"home", 0};
  EXPECT_TRUE(work.invite_tick_wanted());
  invite_tick(shared);
  EXPECT_EQ(open_mesh(), "home");
  // Fetched while the slot is open, since the flag can no longer be reached through the state
  // after the close. It holds 1 while the slot is live and 0 afterwards.
  auto live = liveness();
  EXPECT_EQ(live->load(), 1);
  invite_tick(shared);
  EXPECT_EQ(sessions(), 1u);  // kept while still wanted

  // Hiding the window closes the slot but leaves the request raised, so showing the window again
  // reopens the invite with a new session.
  set_visible(false);
  invite_tick(shared);
  EXPECT_FALSE(open_mesh());
  EXPECT_EQ(live->load(), 0);

  set_visible(true);
  invite_tick(shared);
  EXPECT_EQ(open_mesh(), "home");
  EXPECT_EQ(sessions(), 2u);

  // Another mesh or another flag replaces the slot.
  for (FirstJoinPrompt next : {FirstJoinPrompt{"work", 0}, FirstJoinPrompt{"work", 1}}) {
    // Fetched anew in each round because every replacement has its own flag. The second round
    // keeps the mesh and changes only the prompt's number, which is enough to replace the slot.
    live = liveness();
    services->request = next;
    invite_tick(shared);
    EXPECT_EQ(live->load(), 0);
    EXPECT_EQ(open_mesh(), next.mesh_id);
    EXPECT_EQ(shared->state.lock()->invite->first_device, next.kind);
  }
  // One session for each opening: the first, the one after the window came back, and the two
  // replacements.
  EXPECT_EQ(sessions(), 4u);
}

TEST_F(InviteSlotTest, OpenAndCloseRaiseAndWithdrawTheRequest) {
  // Inviting to a mesh marked as having no member list raises no request at all.
  services->no_member_list = {"bare"};
  work.carry_out(command::OpenInvite{"bare"});
  EXPECT_FALSE(services->invite_request());

  // An old notice on the mesh is there to show that opening its invite clears it.
  services->records["home"].notice = "Saved.";
  work.carry_out(command::OpenInvite{"home"});
  EXPECT_EQ(services->invite_request(), (FirstJoinPrompt{"home", 0}));
  EXPECT_FALSE(services->records["home"].notice);
  invite_tick(shared);
  auto live = liveness();

  // The command has to withdraw the request along with the slot; if the request stayed, the tick
  // below would open the slot again.
  work.carry_out(command::CloseInvite{});
  EXPECT_FALSE(open_mesh());
  EXPECT_EQ(live->load(), 0);
  EXPECT_FALSE(services->invite_request());
  EXPECT_EQ(services->notice_clears.load(), 1);
  invite_tick(shared);
  EXPECT_FALSE(open_mesh());  // a closed invite does not come back at the next tick

  work.carry_out(command::CloseInvite{});  // nothing open: the notice still goes
  EXPECT_EQ(services->notice_clears.load(), 2);
  EXPECT_TRUE(services->setup_discards.empty()) << "no first-join step was open";
}

TEST_F(InviteSlotTest, ProbingWaitsForTheServiceThenGivesUp) {
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  clock.advance(29s);
  invite_tick(shared);
  EXPECT_EQ(readiness().kind, ServiceReadiness::Kind::Probing);
  // Makes 30 seconds in all. Probing goes on at 29 and gives up at exactly 30, so the limit itself
  // already counts as run out.
  clock.advance(1s);
  invite_tick(shared);
  EXPECT_EQ(readiness(), (ServiceReadiness{ServiceReadiness::Kind::Failed, std::string(kCouldNotConnectShown)}));
  // The failure belongs to the slot's readiness. The session was never started, so its own phase
  // has not moved.
  EXPECT_EQ(invite_view_state(*shared->state.lock()->invite->session).phase.kind, InvitePhase::Kind::Starting);
}

TEST_F(InviteSlotTest, AStoppedServiceSaysSoAtOnce) {
  struct Case {
    const char* name;
    MeshRunState run;
    bool stopped_by_user;
  };
  const Case cases[] = {
      {"stopped by the user", MeshRunState{MeshRunState::Stopped{}}, true},
      {"daemon gone", MeshRunState{MeshRunState::Failed{"daemon not responding"}}, false},
      // Stopped without the user: the probe's own failure is replaced after its patience.
      {"stopped by itself", MeshRunState{MeshRunState::Stopped{}}, false},
  };
  for (const Case& c : cases) {
    // The request is the same in each case, so without this close the tick would keep the previous
    // case's slot together with its failed readiness.
    close_invite_slot(*shared);
    services->records["home"] = MeshRecord{.run_state = c.run};
    services->stopped_by_user.clear();
    if (c.stopped_by_user) services->stopped_by_user.insert("home");
    services->request = FirstJoinPrompt{"home", 0};
    invite_tick(shared);
    // The first tick opens the slot and the second probes; a user's stop and a failed daemon are
    // reported right here, with no waiting.
    invite_tick(shared);
    if (!c.stopped_by_user && std::holds_alternative<MeshRunState::Stopped>(c.run.state)) {
      EXPECT_EQ(readiness().kind, ServiceReadiness::Kind::Probing) << c.name;
      clock.advance(30s);
      invite_tick(shared);
    }
    // All three cases end in the same text, including the one whose run state carries its own
    // reason.
    EXPECT_EQ(readiness(), (ServiceReadiness{ServiceReadiness::Kind::Failed, std::string(kServiceStopped)})) << c.name;
  }
}

TEST_F(InviteSlotTest, RenewingAStoppedMeshStartsItAndWaitsForItsOperation) {
  const OperationToken token{7, 1};
  services->records["home"] = MeshRecord{.run_state = MeshRunState{MeshRunState::Stopped{}}};
  services->stopped_by_user.insert("home");
  services->operations["home"] = token;
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  invite_tick(shared);
  ASSERT_EQ(readiness().kind, ServiceReadiness::Kind::Failed);
  services->daemon_ready.insert("home");  // a Start can go out now

  // Empties the channel so that a Start found further down can only come from the renewal.
  while (channel.second.receive_until(std::chrono::steady_clock::now())) {
  }
  work.carry_out(command::RenewInvite{});
  EXPECT_EQ(readiness().kind, ServiceReadiness::Kind::Probing);
  std::optional<MeshAction> start;
  // A deadline of now makes the receive return at once when nothing is queued, which ends the
  // loop; of several mesh actions the last one is kept.
  while (auto sent = channel.second.receive_until(std::chrono::steady_clock::now())) {
    if (auto* action = std::get_if<MeshAction>(&*sent)) start = *action;
  }
  ASSERT_TRUE(start);
  EXPECT_EQ(start->mesh_id, "home");
  EXPECT_TRUE(std::holds_alternative<mesh_action::Start>(start->action));
  // The Start carries the token of the mesh's current operation, as the fake services hold it.
  EXPECT_EQ(start->operation_token, token);
  // Takes the readiness back, so the ticks below find a service that has not come up.
  services->daemon_ready.erase("home");

  // The stopped service is not reported again while its start may still be coming.
  clock.advance(1900ms);
  invite_tick(shared);
  EXPECT_EQ(readiness().kind, ServiceReadiness::Kind::Probing);
  // Completes two seconds since the renewal. At 1.9 seconds the stop is still held back; at 2.0 it
  // is reported again.
  clock.advance(100ms);
  invite_tick(shared);
  EXPECT_EQ(readiness().kind, ServiceReadiness::Kind::Failed);
}

TEST_F(InviteSlotTest, TheFirstDevicesInviteStartsAMeshThatHasNotRunYet) {
  const OperationToken token{7, 1};
  struct Case {
    const char* name;
    // Passed on as the number in the prompt: 1 marks the invite of a mesh's first device, 0 that
    // of another one.
    uint8_t first_device;
    bool stopped_by_user;
    bool started;
  };
  const Case cases[] = {
      {"a mesh just created", 1, false, true},
      {"stopped by the user", 1, true, false},
      {"an invite of another device", 0, false, false},
  };
  for (const Case& c : cases) {
    // Both the slot and the queued commands are cleared between cases; a leftover Start would
    // count for the next case.
    close_invite_slot(*shared);
    while (channel.second.receive_until(std::chrono::steady_clock::now())) {
    }
    services->records["home"] = MeshRecord{.run_state = MeshRunState{MeshRunState::Stopped{}}};
    services->stopped_by_user.clear();
    if (c.stopped_by_user) services->stopped_by_user.insert("home");
    services->operations["home"] = token;
    services->request = FirstJoinPrompt{"home", c.first_device};
    // The tick that opens the slot already sends the Start, without any renewal. It does so only
    // for a first device's invite and only if the user did not stop the mesh.
    invite_tick(shared);
    std::optional<MeshAction> start;
    while (auto sent = channel.second.receive_until(std::chrono::steady_clock::now())) {
      if (auto* action = std::get_if<MeshAction>(&*sent)) start = *action;
    }
    EXPECT_EQ(start.has_value(), c.started) << c.name;
    if (!start) continue;
    EXPECT_TRUE(std::holds_alternative<mesh_action::Start>(start->action));
    EXPECT_EQ(start->operation_token, token);
    // Probing waits for the start instead of calling the service stopped.
    invite_tick(shared);
    EXPECT_EQ(readiness().kind, ServiceReadiness::Kind::Probing) << c.name;
  }
}

TEST_F(InviteSlotTest, AReadyInviteWakesTheWorkflowOnceASecond) {
  auto probe = std::make_shared<PairProbe>();
  open_with_link(probe);
  // The link must have arrived before the manual clock moves, or its lifetime would be counted
  // from a later time.
  wait_session([](const InviteViewState& view) { return view.link.has_value(); });
  while (channel.second.receive_until(std::chrono::steady_clock::now())) {
  }
  // Lowered after the link is in, so that the flag checked below reflects the ticks and not the
  // opening.
  shared->wake.lower();
  clock.advance(750ms);
  invite_tick(shared);
  EXPECT_FALSE(shared->wake.raised());
  // 750 ms and 250 ms add up to one second, the point at which the tick raises the wake for the
  // countdown.
  clock.advance(250ms);
  invite_tick(shared);
  EXPECT_TRUE(shared->wake.raised());
  const std::optional<InviteWizardState> shown = wizard();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->link, "link");
  // The link was given 120 seconds and the clock has moved by one.
  EXPECT_EQ(shown->seconds_left, 119u);
  EXPECT_EQ(shown->readiness.kind, ServiceReadiness::Kind::Ready);
  work.stop_invite();
}

TEST_F(InviteSlotTest, DecisionsReachTheDaemonOnlyForAWaitingDevice) {
  auto probe = std::make_shared<PairProbe>();
  control::LineConnection& daemon = open_with_link(probe);
  work.carry_out(command::DecideInvite{true});  // no device waits: nothing is sent
  ASSERT_TRUE(daemon.write_line(R"({"kind":"invite","step":"approval_requested","peer_id":"p","display_name":"Pad"})"));
  // The decision is sent only once the session has taken in the request; before that, it would be
  // dropped like the one above.
  wait_session([](const InviteViewState& view) { return view.pending_request.has_value(); });
  work.carry_out(command::DecideInvite{true});
  EXPECT_EQ(read_line(daemon), R"({"approve":true,"method":"invite_decision"})");
  work.stop_invite();
}

TEST_F(InviteSlotTest, AJoinedDeviceGetsItsFirstJoinRoleAndSharingStep) {
  auto probe = std::make_shared<PairProbe>();
  services->peer_answers[kPadId] = MemberLookup{kPadId, OwnRole(OwnRole::Kind::Member), std::nullopt, false};
  control::LineConnection& daemon = open_with_link(probe);
  // The daemon reports a short id with no name: the member whose id begins with it names the device.
  ASSERT_TRUE(daemon.write_line(R"({"kind":"invite","step":"joined","peer_id":"padpad","display_name":""})"));
  // The session learns of the join by itself, but the role and sharing steps start with the next
  // tick, which is why the tick follows this wait.
  wait_session([](const InviteViewState& view) { return view.phase.kind == InvitePhase::Kind::Joined; });
  invite_tick(shared);
  wait_jobs();
  // The join is recorded under the id the daemon reported, with the name taken from the member it
  // matches.
  EXPECT_EQ(services->first_joins, std::vector<std::string>{"padpad Pad"});
  EXPECT_EQ(services->invite_pending_cleared, std::vector<std::string>{"home"});

  std::optional<InviteWizardState> shown = wizard();
  ASSERT_TRUE(shown && shown->role && shown->sharing);
  EXPECT_EQ(shown->phase, InvitePhase::joined("padpad"));
  EXPECT_EQ(shown->joined_device_name, "Pad");
  // The role uses the full id from the member lookup, while the phase above keeps the short one.
  EXPECT_EQ(shown->role->peer_id, kPadId);
  EXPECT_EQ(shown->role->role, OwnRole(OwnRole::Kind::Member));
  EXPECT_EQ(shown->sharing->export_path, "/srv/share");
  EXPECT_EQ(shown->sharing->levels.files, AccessLevel::Member);

  // Asking for the role it has starts nothing; admin does, and says so once done.
  work.carry_out(command::SetJoinedRole{0});
  work.carry_out(command::SetJoinedRole{0x101});
  wait_jobs();
  // A single entry shows that the first command changed nothing.
  EXPECT_EQ(services->role_changes, std::vector<std::string>{std::string(kPadId) + " admin"});
  shown = wizard();
  EXPECT_EQ(shown->role->role, OwnRole(OwnRole::Kind::Admin));
  EXPECT_TRUE(shown->role->admin_notice);
  work.carry_out(command::DismissRoleNotice{});
  EXPECT_FALSE(wizard()->role->admin_notice);

  // A later tick records nothing twice.
  invite_tick(shared);
  EXPECT_EQ(services->first_joins.size(), 1u);
  EXPECT_TRUE(services->saved_names.empty());
  work.stop_invite();
}

TEST_F(InviteSlotTest, AFailedRoleChangeKeepsItsText) {
  services->setups["home"] = PendingFirstJoinSetup{kPadId, "Pad", "home", std::nullopt};
  // The pad is an admin from the start, so asking for admin below is no change and only the
  // request for member goes out, which then fails.
  services->peer_answers[kPadId] = MemberLookup{kPadId, OwnRole(OwnRole::Kind::Admin), std::nullopt, false};
  services->role_failure = "Only the owner can change roles.";
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  wait_jobs();
  work.carry_out(command::SetJoinedRole{1});  // already an admin
  work.carry_out(command::SetJoinedRole{0});
  wait_jobs();
  EXPECT_EQ(services->role_changes, std::vector<std::string>{std::string(kPadId) + " member"});
  const std::optional<InviteWizardState> shown = wizard();
  EXPECT_EQ(shown->role->role, OwnRole(OwnRole::Kind::Admin));
  EXPECT_EQ(shown->role->error, "Only the owner can change roles.");
  // A failure must end the change as well: invite_context gives nothing while a role change runs,
  // so sharing would stay blocked.
  EXPECT_FALSE(shown->role->changing);
}

TEST_F(InviteSlotTest, AnEarlierJoinShowsItsSetupInsteadOfAnInvite) {
  mesh_ready("home");
  services->setups["home"] = PendingFirstJoinSetup{kPadId, "Pad", "home", std::nullopt};
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  invite_tick(shared);
  const std::optional<InviteWizardState> shown = wizard();
  ASSERT_TRUE(shown && shown->sharing);
  EXPECT_EQ(shown->phase, InvitePhase::joined(kPadId));
  EXPECT_EQ(shown->readiness.kind, ServiceReadiness::Kind::Ready);
  EXPECT_EQ(shown->joined_device_name, "Pad");  // from the mesh's peer list
  EXPECT_TRUE(shown->role->looking_up);  // the daemon has no answer yet
  // The joined step comes from the stored setup. The slot has a session, but it was never started
  // and no invite was made.
  EXPECT_EQ(invite_view_state(*shared->state.lock()->invite->session).phase.kind, InvitePhase::Kind::Starting);

  // Closing ends the waiting query with its slot still pending, and closes
  // the setup as Finish would.
  work.carry_out(command::CloseInvite{});
  // No answer for the pad exists, so the lookup would go on waiting; that the jobs run out here
  // shows that closing ended it.
  wait_jobs();
  EXPECT_EQ(services->setup_discards, std::vector<std::string>{"home"});
  EXPECT_FALSE(services->first_join_state("home"));
}

TEST_F(InviteSlotTest, SharingEditsSaveAndTheLastSaveFinishesTheInvite) {
  mesh_ready("home");
  open_setup("home");

  work.carry_out(command::SetShareLevel{3, 0});  // shell to Members
  // Each save has to end before the next edit, because the sharing commands get no context while
  // the draft saves.
  wait_jobs();
  work.carry_out(command::SetShareLevel{2, 3});  // ports: the mesh exposes none
  work.carry_out(command::SetExportFolder{"relative/dir", 1});
  work.carry_out(command::SetShareLevel{1, 1});  // files lowered below writes
  wait_jobs();
  // Only the shell and files edits were saved. The ports level and the relative folder started no
  // save, and the folder stays as it was.
  ASSERT_EQ(services->folder_saves.size(), 2u);
  // No Admin is left among the levels: moving files to Owner took the write level, which began at
  // Admin, along with it.
  const FirstJoinLevels expected{AccessLevel::Member, AccessLevel::Off, AccessLevel::Owner, AccessLevel::Owner,
                                 AccessLevel::Off};
  EXPECT_EQ(services->folder_saves.back(), std::make_pair(expected, std::string("/srv/share")));
  EXPECT_TRUE(open_mesh());  // edits alone do not finish

  // A save that failed leaves its text and keeps the invite; Save then tries again.
  services->folder_saved = false;
  services->folder_notice = "Couldn't create the shared folder: read-only";
  // Changes the folder and leaves the files level alone.
  work.carry_out(command::SetExportFolder{"/srv/other", command::kKeepFilesLevel});
  wait_jobs();
  EXPECT_EQ(wizard()->sharing->warning, "Couldn't create the shared folder: read-only");

  // Saved for the next start counts as saved: the invite finishes.
  services->folder_notice = std::string(kSavedForRestartText);
  work.carry_out(command::SaveShareLevels{});
  wait_jobs();
  EXPECT_FALSE(open_mesh());
  // Done with: the next Invite makes a new invite, the next start shows the mesh.
  EXPECT_EQ(services->setup_discards, std::vector<std::string>{"home"});
  EXPECT_FALSE(services->first_join_state("home"));
  EXPECT_FALSE(services->invite_request());
}

TEST_F(InviteSlotTest, SavingWithNothingPendingJustFinishes) {
  // Neither an edit nor a stored draft exists, so there is nothing to write and Save goes straight
  // to finishing.
  mesh_ready("home");
  open_setup("home");
  work.carry_out(command::SaveShareLevels{});
  wait_jobs();
  EXPECT_TRUE(services->folder_saves.empty());
  EXPECT_FALSE(open_mesh());
  EXPECT_EQ(services->setup_discards, std::vector<std::string>{"home"});
}

TEST_F(InviteSlotTest, ASaveForAMeshThatIsGoneSaysTryAgain) {
  // Even a default draft counts as pending, unlike a setup without one. No record is made for the
  // mesh, so the save is attempted and cannot succeed.
  open_setup("gone", FirstJoinDraft{});
  work.carry_out(command::SaveShareLevels{});  // the setup carries a draft: it is saved
  wait_jobs();
  EXPECT_EQ(services->folder_saves.size(), 1u);
  EXPECT_TRUE(open_mesh());
  EXPECT_EQ(wizard()->sharing->warning, std::string(kSettingsNotSaved));
  // The chooser's error goes into the same warning field and replaces the text of the failed save.
  work.carry_out(command::ShowFolderError{"The folder chooser couldn\u2019t open."});
  EXPECT_EQ(wizard()->sharing->warning, "The folder chooser couldn\u2019t open.");
}

TEST_F(InviteSlotTest, AThrowingSaveFailsWithItsTextAndTheInviteStays) {
  // Has to exist before the save starts in order to catch the line logged by the job.
  corvanta::testing::LogCapture log;
  mesh_ready("home");
  open_setup("home");
  services->folder_throws = true;
  work.carry_out(command::SetShareLevel{3, 0});
  wait_jobs();
  EXPECT_TRUE(open_mesh());
  const std::optional<InviteWizardState> shown = wizard();
  ASSERT_TRUE(shown && shown->sharing);
  // The exception must not leave the draft marked as saving, or the later Save would find no
  // context and do nothing.
  EXPECT_FALSE(shown->sharing->saving);
  EXPECT_EQ(shown->sharing->warning, std::string(kSettingsNotSaved));
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "corvanta: thread corvanta-share failed: the shared folder's disk vanished"),
            lines.end());
  // The next save runs as usual.
  services->folder_throws = false;
  // The edit that failed is still pending, so this Save writes it and then finishes the invite.
  work.carry_out(command::SaveShareLevels{});
  wait_jobs();
  EXPECT_FALSE(open_mesh());
}

// The approval preference works without an open invite; its notice is published outside the
// wizard.
TEST_F(InviteSlotTest, AnApprovalPreferenceThatCannotBeStoredSaysSo) {
  services->approval_store_fails = true;
  work.carry_out(command::SetRequireApproval{true});
  EXPECT_EQ(testing::published_now(*shared).preference_notice, std::string(kPreferenceNotSaved));
  services->approval_store_fails = false;
  work.carry_out(command::SetRequireApproval{false});
  EXPECT_FALSE(testing::published_now(*shared).preference_notice);
  // The failed attempt is recorded too, so the second command is a new attempt and its success is
  // what clears the notice.
  EXPECT_EQ(services->approval_settings, (std::vector<bool>{true, false}));
}

TEST_F(InviteSlotTest, ExitingStopsTheOpenInvite) {
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  auto live = liveness();
  // Leaving also sets the flag to 0, which tells whoever still holds it that the slot is gone.
  work.stop_invite();
  EXPECT_FALSE(open_mesh());
  EXPECT_EQ(live->load(), 0);
}

// Checks the readiness decision by itself, as a function of the mesh's record, the time spent
// probing and a flag. The cases pin which of these wins when several apply.
TEST(InviteReadinessTest, AnswersInOrder) {
  using K = ReadinessAnswer::Kind;
  auto running = [](bool connected, std::optional<std::string> refusal) {
    control::StatusReply status;
    status.connected = connected;
    status.registration_refusal = std::move(refusal);
    return MeshRecord{.run_state = MeshRunState{MeshRunState::Running{status, {}}}};
  };
  // A failed run state with progress text still showing: something is under way, so the failure is
  // not final and probing goes on.
  MeshRecord busy_failed{.run_state = MeshRunState{MeshRunState::Failed{"boom"}}, .progress = "Starting…"};
  struct Case {
    const char* name;
    std::optional<MeshRecord> record;
    Clock::Duration since;
    // Wins over everything else: the first case is a connected mesh that would be ready without
    // it.
    bool flag;
    K kind;
    std::string text;
  };
  const Case cases[] = {
      {"flag first", running(true, {}), 0s, true, K::Progress, ""},
      {"preparing", MeshRecord{.run_state = MeshRunState{MeshRunState::Preparing{"Getting ready"}}}, 0s, false,
       K::ProgressText, "Getting ready"},
      {"ready", running(true, {}), 0s, false, K::Ready, ""},
      {"failed", MeshRecord{.run_state = MeshRunState{MeshRunState::Failed{"boom"}}}, 0s, false, K::Failed, "boom"},
      {"failed while busy waits", busy_failed, 29s, false, K::KeepProbing, ""},
      {"not connected waits", running(false, {}), 29s, false, K::KeepProbing, ""},
      {"unknown mesh gives up", std::nullopt, 30s, false, K::Failed, std::string(kCouldNotConnect)},
  };
  for (const Case& c : cases) {
    const ReadinessAnswer answer = invite_readiness(c.record, c.since, c.flag);
    EXPECT_EQ(answer.kind, c.kind) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
  }
  // Being connected is not enough. A refusal starting with member_list_recovery gives a progress
  // text instead of Ready, even with no time elapsed.
  const ReadinessAnswer restoring = invite_readiness(running(true, "member_list_recovery: x"), 0s, false);
  EXPECT_EQ(restoring.kind, K::ProgressText);
  EXPECT_TRUE(restoring.text.starts_with(kRestoringMembership));

  // Only the general failure text is swapped for the wording shown to the user; a specific reason
  // such as "boom" passes through unchanged.
  EXPECT_EQ(connect_failure_text(std::string(kCouldNotConnect)), kCouldNotConnectShown);
  EXPECT_EQ(connect_failure_text("boom"), "boom");
}

}  // namespace
}  // namespace corvanta::app::workflow
