/*
 * Tests member requests and the storing of member lists against a scripted transport and a
 * recording notification sink. A test sets the script, calls the request functions on a model with
 * one mesh, then checks the stored list, the requests that were sent and the changes reported.
 * Stale lists are produced by passing an old generation or a stamp that doesn't match the entry. A
 * final test runs polls, generation bumps and snapshot reads on several threads at once.
 */
#include "core/app/members/member_requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"

namespace corvanta::app {
namespace {

using control::ControlError;
using control::ControlReply;
using control::ControlRequest;
using control::MemberRowWire;
using Role = control::MemberRole;

// Answers control requests through a script and records what was asked.
class ScriptedTransport final : public control::ControlTransport {
 public:
  using Answer = std::function<Expected<ControlReply, ControlError>(const ControlRequest&)>;

  // Connections and identity probes get fixed failures, because the code under test goes through
  // single control requests.
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> shared_connection(std::string_view,
                                                                                      Clock::Instant) override {
    return std::unexpected(ControlError::not_responding());
  }
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> open_cycle_connection(
      std::string_view, Clock::Duration) override {
    return std::unexpected(ControlError::not_responding());
  }
  control::DaemonProbe query_daemon_identity(std::string_view, Clock::Duration) override {
    return {control::DaemonProbe::NotRunning{}};
  }
  Expected<ControlReply, ControlError> control_request(std::string_view instance, const ControlRequest& request,
                                                       Clock::Duration budget) override {
    // The lock is held while the script runs, so a script must not send another request through
    // this transport.
    std::lock_guard lock(mutex);
    // Recorded before the script is consulted, so requests that fail are counted as well.
    asked.push_back(control::encode_control_request(request));
    instances.push_back(std::string(instance));
    budgets.push_back(budget);
    // With no script set, the transport behaves as if no daemon were running, which is the
    // starting state of these tests.
    if (!answer) return std::unexpected(ControlError::not_responding());
    return answer(request);
  }
  const Clock& clock() const override { return SystemClock::instance(); }

  std::mutex mutex;
  Answer answer;
  // The three lists grow together: the same index gives the request, the mesh and the time limit
  // of one call.
  std::vector<std::string> asked;
  std::vector<std::string> instances;
  std::vector<Clock::Duration> budgets;
};

struct RecordingSink final : MembershipNotificationSink {
  void notify_membership_changed(const MembershipChange& change, std::string_view mesh_name) override {
    // The name arrives as a view of the caller's local string, so it has to be copied to be kept.
    calls.emplace_back(change, std::string(mesh_name));
  }
  std::vector<std::pair<MembershipChange, std::string>> calls;
};

MemberRowWire member(std::string id, std::string name, Role role = Role(Role::Kind::Member)) {
  MemberRowWire row;
  row.peer_id = std::move(id);
  row.name = std::move(name);
  row.role = std::move(role);
  return row;
}

// By default this device owns the mesh and the mesh id stays the same, so two such lists in a row
// satisfy the conditions for reporting changes.
MemberList list_of(std::vector<MemberRowWire> members, Role own = Role(Role::Kind::Owner),
                   std::string mesh_id = "m1") {
  return MemberList{std::move(mesh_id), std::move(members), std::move(own), "fp"};
}

control::reply::Members members_reply(const MemberList& list) {
  control::reply::Members reply;
  reply.mesh_id = list.mesh_id;
  reply.members = list.members;
  reply.own_role = list.own_role.value_or(Role(Role::Kind::Member));
  reply.members_fp = list.members_fp;
  return reply;
}

// The ids are 52 characters long and chosen for their prefixes: "a" fits both A and B, "aa" fits
// only A, "ab" fits only B, and C shares nothing with them.
const std::string kPeerA = std::string(52, 'a');
const std::string kPeerB = std::string("ab") + std::string(50, 'b');
const std::string kPeerC = std::string(52, 'c');

class MemberRequestsTest : public ::testing::Test {
 protected:
  MemberRequestsTest() {
    // The model is built in the constructor body because its context needs the transport and the
    // sink, which are initialized by then.
    model.emplace(fixture.make_model([this](ModelContext& context) {
      context.control_transport = transport;
      context.membership_sink = sink;
    }));
    update_state(*model, [](ModelState& state) {
      MeshEntry entry;
      entry.id = "home";
      entry.settings.draft.mesh_name = "Home mesh";
      // Together with the generation 3 and the pending attach below, this makes the stamp {7, 3}
      // the one that matches the entry.
      entry.operation.serial = 7;
      entry.runtime.context_generation = 3;
      entry.runtime.attach_pending = true;
      state.meshes.push_back(std::move(entry));
    });
  }

  // Empty until a first list has been stored, which is different from a stored list without
  // members.
  std::optional<MemberList> members() {
    return read_state(*model, [](const ModelState& s) { return s.find("home")->runtime.members; });
  }
  void answer_members(const MemberList& list) {
    // The list is captured by copy, so the script stays valid after the caller's list is gone.
    // Other requests are acknowledged, which lets a role change run through to its refresh.
    transport->answer = [list](const ControlRequest& request) -> Expected<ControlReply, ControlError> {
      if (std::holds_alternative<control::request::Members>(request)) return members_reply(list);
      return control::reply::Ok{};
    };
  }

  testing::ModelFixture fixture;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<AppModel> model;
};

TEST_F(MemberRequestsTest, ControlFailuresBecomeUserTexts) {
  struct Case {
    Expected<ControlReply, ControlError> outcome;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({std::unexpected(ControlError::not_responding()), "The mesh daemon isn't running."});
  cases.push_back({std::unexpected(ControlError::daemon("member unknown", 4)), "member unknown"});
  cases.push_back({std::unexpected(ControlError::protocol_mismatch(4)), "protocol mismatch (daemon v4)"});
  cases.push_back({std::unexpected(ControlError::connection_closed()), "connection closed"});
  cases.push_back({std::unexpected(ControlError::malformed_response()), "malformed response"});
  cases.push_back({std::unexpected(ControlError::io("Broken pipe (os error 32)")), "Broken pipe (os error 32)"});
  cases.push_back({std::unexpected(ControlError::timed_out()), "timed out"});
  // This case succeeds at the transport, and the failure comes from the reply itself; the others
  // fail before there is a reply.
  cases.push_back({ControlReply{control::reply::Error{"not an admin", 3}}, "not an admin"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The script refers to the current case and is replaced in each round. A case with a reply
    // holds an error reply, so the answer is rebuilt from that part.
    transport->answer = [&c](const ControlRequest&) -> Expected<ControlReply, ControlError> {
      if (c.outcome) return ControlReply{std::get<control::reply::Error>(*c.outcome)};
      return std::unexpected(c.outcome.error());
    };
    auto reply = mesh_daemon_request(*transport, "home", control::request::Status{}, kMeshRequestLimit);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.text);
  }
  // An ordinary reply must come through untouched, with its message intact.
  transport->answer = [](const ControlRequest&) -> Expected<ControlReply, ControlError> {
    return control::reply::Ok{"done"};
  };
  auto reply = mesh_daemon_request(*transport, "home", control::request::Status{}, kMeshRequestLimit);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<control::reply::Ok>(*reply).message, "done");
}

// No script is set, so each function fails at its first request; the role change never gets as far
// as its refresh. The loop then checks that the mesh id and the 4 s limit were passed along.
TEST_F(MemberRequestsTest, EveryRequestSaysWhenNoDaemonRuns) {
  EXPECT_EQ(request_members(*model, "home").error(), kDaemonNotRunning);
  EXPECT_EQ(request_ok(*model, "home", control::request::Shutdown{}).error(), kDaemonNotRunning);
  EXPECT_EQ(set_member_role(*model, "home", kPeerA, true).error(), kDaemonNotRunning);
  EXPECT_EQ(mesh_peer_query(*model, "home", "ab", std::nullopt).error(), kDaemonNotRunning);
  for (size_t i = 0; i < transport->instances.size(); ++i) {
    EXPECT_EQ(transport->instances[i], "home");
    EXPECT_EQ(transport->budgets[i], std::chrono::seconds(4));
  }
}

TEST_F(MemberRequestsTest, RoleChangeAnsweredWithoutOkFailsAndKeepsTheList) {
  // Stored without a generation or stamp check, so the test has a known list to find unchanged
  // later.
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann")}), false, 0, std::nullopt);
  transport->answer = [](const ControlRequest&) -> Expected<ControlReply, ControlError> {
    return members_reply(list_of({}));
  };
  EXPECT_EQ(set_member_role(*model, "home", kPeerA, true).error(), kUnexpectedDaemonReply);
  EXPECT_EQ(members(), list_of({member(kPeerA, "Ann")}));
  // A single entry shows that no refresh was sent once the role change had failed.
  EXPECT_EQ(transport->asked, (std::vector<std::string>{
                                  R"({"admin":true,"method":"member_role","peer_id":")" + kPeerA + R"("})"}));

  transport->answer = [](const ControlRequest&) -> Expected<ControlReply, ControlError> {
    return control::reply::Info{"?", std::nullopt};
  };
  EXPECT_EQ(request_members(*model, "home").error(), kUnexpectedDaemonReply);
}

TEST_F(MemberRequestsTest, APollOlderThanARoleChangeIsDropped) {
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann")}), false, 0, std::nullopt);
  // Stands for a poll that started before the role change and whose answer is still on its way.
  uint64_t poll_generation = members_generation_of(*model, "home");
  MemberList after = list_of({member(kPeerA, "Ann", Role(Role::Kind::Admin))});
  answer_members(after);
  ASSERT_TRUE(set_member_role(*model, "home", kPeerA, true));
  EXPECT_EQ(members(), after);
  EXPECT_GT(members_generation_of(*model, "home"), poll_generation);

  // The late answer carries the old generation, so Ann's former role must not replace the
  // refreshed one.
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann")}), true, poll_generation, std::nullopt);
  EXPECT_EQ(members(), after);
  // An unknown mesh reads as zero, and bumping it must do nothing rather than create an entry or
  // crash.
  EXPECT_EQ(members_generation_of(*model, "nowhere"), 0u);
  bump_members_generation(*model, "nowhere");
}

TEST_F(MemberRequestsTest, AFailedRefreshAfterTheRoleChangeStillSucceeds) {
  transport->answer = [](const ControlRequest& request) -> Expected<ControlReply, ControlError> {
    if (std::holds_alternative<control::request::Members>(request)) return std::unexpected(ControlError::timed_out());
    return control::reply::Ok{};
  };
  // The daemon accepted the change, so the call succeeds although the refresh timed out and
  // nothing was stored.
  EXPECT_TRUE(set_member_role(*model, "home", kPeerA, false));
  EXPECT_FALSE(members());
}

TEST_F(MemberRequestsTest, EntryStampDropsListsOfAnEarlierAttach) {
  MemberList list = list_of({member(kPeerA, "Ann")});
  // The entry has serial 7 and context generation 3. {7, 2} fails on the second number and {6, 3}
  // on the first, so neither list is stored, while {7, 3} matches.
  apply_member_list(*model, "home", list, false, 0, MemberListStamp{7, 2});
  apply_member_list(*model, "home", list, false, 0, MemberListStamp{6, 3});
  EXPECT_FALSE(members());
  apply_member_list(*model, "home", list, false, 0, MemberListStamp{7, 3});
  EXPECT_EQ(members(), list);

  // Once the attach is no longer pending, even the stamp with the right numbers is refused, so the
  // empty list must not replace Ann's.
  update_state(*model, [](ModelState& s) { s.find("home")->runtime.attach_pending = false; });
  apply_member_list(*model, "home", list_of({}), false, 0, MemberListStamp{7, 3});
  EXPECT_EQ(members(), list);
  apply_member_list(*model, "nowhere", list, false, 0, std::nullopt);
}

TEST_F(MemberRequestsTest, AddedAndRemovedMembersAreNotifiedToOwnersAndAdmins) {
  testing::NotifyCounter counter;
  counter.install(*model);
  // The first list is published, which is the one notification counted, but it reports no members,
  // as there is no earlier list to compare with.
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann"), member(kPeerC, "Cy")}), false, 0, std::nullopt);
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_EQ(counter.count(), 1);

  // An equal list must not trigger another model notification.
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann"), member(kPeerC, "Cy")}), false, 0, std::nullopt);
  EXPECT_EQ(counter.count(), 1);

  // Ann stays, two members come and Cy goes. The unnamed one is reported by the first eight
  // characters of its id, and being an admin is enough for changes to be reported.
  apply_member_list(*model, "home",
                    list_of({member(kPeerA, "Ann"), member(kPeerB, "Bo"), member("zyxwvutsrqpo", "")},
                            Role(Role::Kind::Admin)),
                    false, 0, std::nullopt);
  using Kind = MembershipChange::Kind;
  std::vector<std::pair<MembershipChange, std::string>> expected = {
      {{Kind::Added, "Bo"}, "Home mesh"}, {{Kind::Added, "zyxwvuts"}, "Home mesh"}, {{Kind::Removed, "Cy"}, "Home mesh"}};
  EXPECT_EQ(sink->calls, expected);

  sink->calls.clear();
  // Two members disappear here, but the new list says this device is a plain member, so the list
  // is stored and nothing is reported.
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann")}, Role(Role::Kind::Member)), false, 0, std::nullopt);
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_EQ(members(), list_of({member(kPeerA, "Ann")}, Role(Role::Kind::Member)));

  // A list of another mesh is stored but compares with nothing.
  apply_member_list(*model, "home", list_of({member(kPeerC, "Cy")}, Role(Role::Kind::Owner), "m2"), false, 0,
                    std::nullopt);
  EXPECT_TRUE(sink->calls.empty());
}

TEST_F(MemberRequestsTest, TheMeshIdNamesAMeshWithoutADisplayName) {
  update_state(*model, [](ModelState& s) { s.find("home")->settings.draft.mesh_name.clear(); });
  // An empty list has to be stored first; otherwise the next one would be the mesh's first list
  // and Ann's arrival would not be reported.
  apply_member_list(*model, "home", list_of({}), false, 0, std::nullopt);
  apply_member_list(*model, "home", list_of({member(kPeerA, "Ann")}), false, 0, std::nullopt);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].second, "home");
}

TEST_F(MemberRequestsTest, PeerReferencesResolveAgainstTheMemberList) {
  MemberList list = list_of({member(kPeerA, "Ann", Role(Role::Kind::Admin)), member(kPeerB, "Bo")},
                            Role(Role::Kind::Owner));
  answer_members(list);

  // A full id together with the caller's own role resolves without asking the daemon, so no
  // request may have been recorded.
  auto known = mesh_peer_query(*model, "home", kPeerC, Role(Role::Kind::Admin));
  EXPECT_EQ(*known, (MemberLookup{kPeerC, Role(Role::Kind::Member), Role(Role::Kind::Admin), false}));
  EXPECT_TRUE(transport->asked.empty());

  // Two members match "a", so the reference comes back unchanged and unresolved, still with the
  // own role taken from the reply.
  EXPECT_EQ(*mesh_peer_query(*model, "home", "a", std::nullopt),
            (MemberLookup{"a", std::nullopt, Role(Role::Kind::Owner), true}));
  EXPECT_EQ(*mesh_peer_query(*model, "home", "aa", std::nullopt),
            (MemberLookup{kPeerA, Role(Role::Kind::Admin), Role(Role::Kind::Owner), false}));
  // The prefix needs the member list, yet the role passed in wins over the Owner role in the
  // daemon's reply.
  EXPECT_EQ(*mesh_peer_query(*model, "home", "ab", Role(Role::Kind::Member)),
            (MemberLookup{kPeerB, Role(Role::Kind::Member), Role(Role::Kind::Member), false}));
  EXPECT_TRUE(mesh_peer_query(*model, "home", "", std::nullopt)->unresolved);
  // Without a role hint even a full id goes to the daemon, and this one isn't in its list.
  EXPECT_TRUE(mesh_peer_query(*model, "home", kPeerC, std::nullopt)->unresolved);
  // The five lookups after the first each sent one request; nothing was cached between them.
  EXPECT_EQ(transport->asked.size(), 5u);
}

}  // namespace
}  // namespace corvanta::app

namespace corvanta::app {
namespace {

struct CountingSink final : MembershipNotificationSink {
  void notify_membership_changed(const MembershipChange&, std::string_view) override { ++calls; }
  // Atomic because the sink is called after the state lock is released, so several polling threads
  // can be in it at once.
  std::atomic<int> calls{0};
};

// Polls that read the generation before a role change race with it and with
// readers of the snapshot; only lists read after the last change may land.
TEST(MemberListRaces, PollsRoleChangesAndSnapshotReadsInterleave) {
  testing::ModelFixture fixture;
  auto sink = std::make_shared<CountingSink>();
  AppModel model = fixture.make_model([&](ModelContext& context) { context.membership_sink = sink; });
  update_state(model, [](ModelState& state) {
    MeshEntry entry;
    entry.id = "home";
    state.meshes.push_back(std::move(entry));
  });
  testing::NotifyCounter counter;
  counter.install(model);

  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Read before the list is built, as a real poll does, so a bump in between makes the list
        // stale.
        uint64_t generation = members_generation_of(model, "home");
        std::vector<MemberRowWire> rows = {member(kPeerA, "Ann")};
        // Alternates between one and two members so that successive lists differ: thread 0 sends
        // Ann alone in round 0 and adds Bo in round 1, while thread 1 starts the other way round.
        // Bo's id ends in the thread number, so lists from different threads differ as well.
        if ((i + t) % 2) rows.push_back(member(kPeerB + std::to_string(t), "Bo"));
        apply_member_list(model, "home", list_of(std::move(rows)), true, generation, std::nullopt);
      }
    });
  }
  threads.emplace_back([&] {
    // The only source of bumps during the race, which is why the exact total can be checked
    // afterwards.
    for (int i = 0; i < kRounds; ++i) bump_members_generation(model, "home");
  });
  threads.emplace_back([&] {
    // Runs until told to stop, so that snapshots are read throughout the writers' work.
    while (!stop.load()) {
      ModelSnapshot snapshot = model.published_snapshot();
      ASSERT_EQ(snapshot.meshes.size(), 1u);
    }
  });
  // Joins every thread but the last. The snapshot reader ends only after the flag is set, so
  // joining it here would wait forever.
  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop.store(true);
  threads.back().join();

  // A lost increment would leave the counter below 300.
  EXPECT_EQ(members_generation_of(model, "home"), static_cast<uint64_t>(kRounds));
  uint64_t before = members_generation_of(model, "home");
  bump_members_generation(model, "home");
  // With the threads gone this case is certain: the list carries generation 300 while the entry is
  // at 301, so it is dropped. No thread ever stored an empty list, so finding one would mean this
  // one had landed.
  apply_member_list(model, "home", list_of({}), true, before, std::nullopt);
  EXPECT_NE(read_state(model, [](const ModelState& s) { return s.find("home")->runtime.members; }), list_of({}));
  // The last published snapshot must match the final state; an older one published late would
  // differ.
  EXPECT_EQ(model.published_snapshot(), read_state(model, [](const ModelState& s) { return snapshot_of(s); }));
  // Shows that some lists landed and changes were reported, so the run didn't succeed merely by
  // dropping every poll.
  EXPECT_GT(counter.count(), 0);
  EXPECT_GT(sink->calls.load(), 0);
}

}  // namespace
}  // namespace corvanta::app
