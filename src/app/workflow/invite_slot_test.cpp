#include "src/app/workflow/invite_slot.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "core/control/line_connection.hpp"

#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;

class NoDaemon final : public EndpointProbe {
 public:
  std::expected<ControlChannel, control::ControlError> probe_control_endpoint(std::string_view,
                                                                              Clock::Duration) override {
    return std::unexpected(control::ControlError::not_responding());
  }
};

// Hands the session one end of a socket pair and keeps the daemon's end.
class PairProbe final : public EndpointProbe {
 public:
  std::expected<ControlChannel, control::ControlError> probe_control_endpoint(std::string_view,
                                                                              Clock::Duration) override {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    timeval timeout{5, 0};
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    {
      std::lock_guard lock(mutex);
      daemon.emplace(OwnedFd(pair[1]), control::kControlLineLimits);
    }
    connected.notify_all();
    return split_control_channel(OwnedFd(pair[0]));
  }
  control::LineConnection& wait_daemon() {
    std::unique_lock lock(mutex);
    connected.wait_for(lock, 5s, [&] { return daemon.has_value(); });
    if (!daemon) std::abort();
    return *daemon;
  }

  std::mutex mutex;
  std::condition_variable connected;
  std::optional<control::LineConnection> daemon;
};

std::string read_line(control::LineConnection& line) {
  auto read = line.read_line();
  return read ? *read : std::string("<no line>");
}

class InviteSlotTest : public ::testing::Test {
 protected:
  InviteSlotTest() {
    shared->services = services;
    services->probe = std::make_shared<NoDaemon>();
  }

  std::optional<std::string> open_mesh() {
    auto slot = shared->invite.lock();
    if (!*slot) return std::nullopt;
    return (*slot)->mesh_id;
  }
  std::shared_ptr<std::atomic<uint8_t>> liveness() { return (*shared->invite.lock())->live; }
  void set_visible(bool visible) { shared->projection.lock()->window_visible = visible; }
  size_t sessions() {
    std::lock_guard lock(services->mutex);
    return services->sessions.size();
  }

  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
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
  auto live = liveness();
  EXPECT_EQ(live->load(), 1);
  invite_tick(shared);
  EXPECT_EQ(sessions(), 1u);  // kept while still wanted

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
    live = liveness();
    services->request = next;
    invite_tick(shared);
    EXPECT_EQ(live->load(), 0);
    EXPECT_EQ(open_mesh(), next.mesh_id);
    EXPECT_EQ((*shared->invite.lock())->first_device, next.kind);
  }
  EXPECT_EQ(sessions(), 4u);
}

TEST_F(InviteSlotTest, OpenAndCloseRaiseAndWithdrawTheRequest) {
  services->no_member_list = {"bare"};
  work.carry_out(command::OpenInvite{"bare"});
  EXPECT_FALSE(services->invite_request());

  work.carry_out(command::OpenInvite{"home"});
  EXPECT_EQ(services->invite_request(), (FirstJoinPrompt{"home", 0}));
  invite_tick(shared);
  auto live = liveness();

  work.carry_out(command::CloseInvite{});
  EXPECT_FALSE(open_mesh());
  EXPECT_EQ(live->load(), 0);
  EXPECT_FALSE(services->invite_request());
  invite_tick(shared);
  EXPECT_FALSE(open_mesh());  // a closed invite does not come back at the next tick
}

TEST_F(InviteSlotTest, AnOpenInviteWakesTheWorkflowOnceASecond) {
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  // The session's start, the slot's opening and the worker's failure against
  // the missing daemon each wake once; let them all pass before counting.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (int wakes = 0; wakes < 3; ++wakes) ASSERT_TRUE(channel.second.receive_until(give_up));
  shared->wake_flag.store(0);
  clock.advance(750ms);
  invite_tick(shared);
  EXPECT_EQ(shared->wake_flag.load(), 0);
  clock.advance(250ms);
  invite_tick(shared);
  EXPECT_EQ(shared->wake_flag.load(), 1);
}

TEST_F(InviteSlotTest, DecisionsReachTheDaemonOnlyForAWaitingDevice) {
  auto probe = std::make_shared<PairProbe>();
  services->probe = probe;
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  control::LineConnection& daemon = probe->wait_daemon();
  read_line(daemon);
  (void)daemon.write_line(R"({"kind":"hello","protocol_version":5})");
  read_line(daemon);  // the invite request
  (void)daemon.write_line(R"({"kind":"invite_ready","uri":"link","expires_secs":120})");

  work.carry_out(command::DecideInvite{true});  // no device waits: nothing is sent
  (void)daemon.write_line(R"({"kind":"invite","step":"approval_requested","peer_id":"p","display_name":"Pad"})");
  auto session = (*shared->invite.lock())->session;
  for (int i = 0; i < 500 && !invite_view_state(*session).pending_request; ++i) std::this_thread::sleep_for(10ms);
  work.carry_out(command::DecideInvite{false});
  EXPECT_EQ(read_line(daemon), R"({"approve":false,"method":"invite_decision"})");
  work.stop_invite();
}

TEST_F(InviteSlotTest, AnApprovalPreferenceThatCannotBeStoredSaysSo) {
  services->approval_store_fails = true;
  work.carry_out(command::SetRequireApproval{true});
  EXPECT_EQ(shared->projection.lock()->preference_notice, std::string(kPreferenceNotSaved));
  services->approval_store_fails = false;
  work.carry_out(command::SetRequireApproval{false});
  EXPECT_FALSE(shared->projection.lock()->preference_notice);
  EXPECT_EQ(services->approval_settings, (std::vector<bool>{true, false}));
}

TEST_F(InviteSlotTest, ExitingStopsTheOpenInvite) {
  services->request = FirstJoinPrompt{"home", 0};
  invite_tick(shared);
  auto live = liveness();
  work.stop_invite();
  EXPECT_FALSE(open_mesh());
  EXPECT_EQ(live->load(), 0);
}

}  // namespace
}  // namespace corvanta::app::workflow
