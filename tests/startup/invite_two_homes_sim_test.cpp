// Adding a device across two homes: each home has its own workflow over the
// real platform services and its own stand-in daemon program; the two
// simulators meet in a shared rendezvous directory, so the link one shows is
// the link the other joins with.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/app/startup/linux_platform.hpp"

namespace corvanta::app::startup {
namespace {

using namespace std::chrono_literals;
using workflow::WorkflowHandle;
using workflow::WorkflowProjection;

platform::UserPaths paths_in(const std::filesystem::path& home) {
  auto env = [home = home.string()](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home;
    return std::nullopt;
  };
  return *platform::user_paths(env);
}

template <typename Done>
WorkflowProjection wait_for(const WorkflowHandle& handle, Done done, std::chrono::seconds limit = 120s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  WorkflowProjection last = *workflow::current_projection(handle, std::nullopt);
  while (!done(last) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    if (auto next = workflow::current_projection(handle, last.sequence)) last = std::move(*next);
  }
  return last;
}

bool lists_peer(const WorkflowProjection& projection, const std::string& instance, std::string_view peer_id) {
  for (const workflow::MeshRow& row : projection.meshes) {
    if (row.instance != instance) continue;
    for (const workflow::PeerRow& peer : row.peers) {
      if (peer.peer_id == peer_id) return true;
    }
  }
  return false;
}

bool running(const WorkflowProjection& p, const std::string& instance) {
  const auto detail = p.mesh_details.find(instance);
  return detail != p.mesh_details.end() && detail->second.record.run_state.is_running();
}

std::string own_peer_id(const WorkflowProjection& p, const std::string& instance) {
  const auto detail = p.mesh_details.find(instance);
  if (detail == p.mesh_details.end()) return {};
  const control::StatusReply* status = detail->second.record.run_state.status();
  return status ? status->peer_id : std::string();
}

class InviteTwoHomesTest : public ::testing::Test {
 protected:
  InviteTwoHomesTest() {
    ignore_sigpipe();
    for (const char* name : {"a", "b", "meeting", "journal"}) {
      std::filesystem::create_directory(dir.path() / name);
      std::filesystem::permissions(dir.path() / name, std::filesystem::perms::owner_all);
    }
    program = std::getenv("CORVANTA_SIM_PROGRAM") ? std::getenv("CORVANTA_SIM_PROGRAM") : "";
    // Both simulators inherit these from the daemons this process starts.
    ::setenv("CORVANTA_SIM_RENDEZVOUS", (dir.path() / "meeting").c_str(), 1);
    const std::string journal = R"({"journal":")" + (dir.path() / "journal").string() + R"("})";
    ::setenv("CORVANTA_SIM_FAULTS", journal.c_str(), 1);
  }
  ~InviteTwoHomesTest() override {
    for (std::optional<WorkflowHandle>* handle : {&a, &b}) {
      if (!*handle) continue;
      workflow::begin_exit(**handle);
      wait_for(**handle, [](const WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ended; }, 10s);
    }
    ::unsetenv("CORVANTA_SIM_RENDEZVOUS");
    ::unsetenv("CORVANTA_SIM_FAULTS");
  }

  std::optional<WorkflowHandle> open(const char* home, const char* name) {
    auto handle = create_linux_platform(paths_in(dir.path() / home), program, "tester", name);
    EXPECT_TRUE(handle) << (handle ? "" : handle.error());
    if (!handle) return std::nullopt;
    wait_for(*handle, [](const WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ready; });
    return *handle;
  }

  void start(const WorkflowHandle& handle, const std::string& instance) {
    const WorkflowProjection now = *workflow::current_projection(handle, std::nullopt);
    const OperationToken token = now.mesh_details.at(instance).operation_id;
    ASSERT_TRUE(workflow::submit_workflow_command(
        handle, workflow::MeshAction{instance, workflow::mesh_action::Start{}, token}));
    const WorkflowProjection after = wait_for(handle, [&](const WorkflowProjection& p) { return running(p, instance); });
    ASSERT_TRUE(running(after, instance)) << after.notice.value_or("");
  }

  // A creates a mesh, starts it and shows an invite that asks for approval
  // (its link in `link`); B joins with that link, and A is asked (`asked`).
  void join_until_a_is_asked() {
    a = open("a", "Alpha");
    ASSERT_TRUE(a);
    // Before the create: the new mesh's wizard asks for its first device at once.
    ASSERT_TRUE(workflow::submit_workflow_command(*a, workflow::command::SetRequireApproval{true}));
    ASSERT_TRUE(workflow::submit_workflow_command(
        *a, workflow::command::Enrollment{EnrollmentJob{std::nullopt, mesh_request::Create{"Lab", "Alpha"}}}));
    // The saved notice may already have ended (the first-join step takes the
    // page) by the time a projection lists the mesh, and on a loaded machine
    // the create can finish before the model has seen the new membership, which
    // settles as resolved: saved, ended or resolved all mean it went through.
    const auto saved = [](const WorkflowProjection& p) {
      const auto* resolved = std::get_if<workflow::phase::Resolved>(&p.enrollment_phase);
      return std::holds_alternative<workflow::phase::Saved>(p.enrollment_phase) ||
             std::holds_alternative<workflow::phase::Idle>(p.enrollment_phase) ||
             (resolved && resolved->instance == "default");
    };
    const WorkflowProjection created =
        wait_for(*a, [&](const WorkflowProjection& p) { return saved(p) && p.mesh_details.contains("default"); });
    ASSERT_TRUE(saved(created) && created.mesh_details.contains("default"))
        << "phase " << created.enrollment_phase.index() << ", notice " << created.notice.value_or("");
    start(*a, "default");

    // A's wizard shows its link once the service is ready.
    ASSERT_TRUE(workflow::submit_workflow_command(*a, workflow::command::OpenInvite{"default"}));
    const WorkflowProjection shown = wait_for(*a, [](const WorkflowProjection& p) {
      return p.invite_wizard && p.invite_wizard->link.has_value();
    });
    ASSERT_TRUE(shown.invite_wizard && shown.invite_wizard->link);
    link = *shown.invite_wizard->link;

    b = open("b", "Bravo");
    ASSERT_TRUE(b);
    ASSERT_TRUE(workflow::submit_workflow_command(
        *b, workflow::command::Enrollment{EnrollmentJob{std::nullopt, mesh_request::Join{"Bravo", SecretString(link)}}}));
    asked = wait_for(*a, [](const WorkflowProjection& p) {
      return p.invite_wizard && p.invite_wizard->pending_approval.has_value();
    });
    ASSERT_TRUE(asked.invite_wizard && asked.invite_wizard->pending_approval)
        << (asked.invite_wizard ? asked.invite_wizard->phase.text : "no wizard");
  }

  corvanta::testing::TempDir dir;
  std::string program;
  std::string link;
  WorkflowProjection asked;
  std::optional<WorkflowHandle> a;
  std::optional<WorkflowHandle> b;
};

TEST_F(InviteTwoHomesTest, ADeviceJoinsWithTheLinkAndEachMeshListsTheOther) {
  ASSERT_FALSE(program.empty());
  if (::geteuid() == 0) GTEST_SKIP() << "starting a mesh is refused to root; the test user runs this";

  // B joins with A's link; A approves.
  join_until_a_is_asked();
  if (HasFatalFailure()) return;
  const std::string a_id = own_peer_id(asked, "default");
  ASSERT_EQ(a_id.size(), 52u);
  EXPECT_EQ(asked.invite_wizard->pending_approval->display_name, "Bravo");
  const std::string b_id = asked.invite_wizard->pending_approval->peer_id;
  ASSERT_TRUE(workflow::submit_workflow_command(*a, workflow::command::DecideInvite{true}));

  const WorkflowProjection saved = wait_for(*b, [](const WorkflowProjection& p) {
    return std::holds_alternative<workflow::phase::Saved>(p.enrollment_phase);
  });
  ASSERT_TRUE(std::holds_alternative<workflow::phase::Saved>(saved.enrollment_phase))
      << saved.enrollment_phase.index();
  const std::string b_instance = std::get<workflow::phase::Saved>(saved.enrollment_phase).instance;
  start(*b, b_instance);
  EXPECT_EQ(own_peer_id(*workflow::current_projection(*b, std::nullopt), b_instance), b_id);

  const WorkflowProjection b_lists = wait_for(*b, [&](const WorkflowProjection& p) { return lists_peer(p, b_instance, a_id); });
  EXPECT_TRUE(lists_peer(b_lists, b_instance, a_id));
  const WorkflowProjection a_lists = wait_for(*a, [&](const WorkflowProjection& p) {
    return lists_peer(p, "default", b_id) && p.invite_wizard &&
           p.invite_wizard->phase.kind == InvitePhase::Kind::Joined;
  });
  EXPECT_TRUE(lists_peer(a_lists, "default", b_id));
  ASSERT_TRUE(a_lists.invite_wizard);
  EXPECT_EQ(a_lists.invite_wizard->phase, InvitePhase::joined(b_id));

  // The decision went to A's daemon as exactly one request line.
  std::ifstream requests(dir.path() / "journal" / "requests.log");
  std::stringstream text;
  text << requests.rdbuf();
  size_t decisions = 0;
  std::string line;
  while (std::getline(text, line)) {
    if (line.find("invite_decision") == std::string::npos) continue;
    ++decisions;
    EXPECT_EQ(line, R"({"approve":true,"method":"invite_decision"})");
  }
  EXPECT_EQ(decisions, 1u);
}

// A denied device used up the link; the daemon's link ends on its own after
// 600 s, but the wizard must not wait for that: it shows a fresh link at once
// (a fresh link within the wait's 120 s can only be the wizard's).
TEST_F(InviteTwoHomesTest, ADenyLeavesTheWizardWithAFreshLink) {
  ASSERT_FALSE(program.empty());
  if (::geteuid() == 0) GTEST_SKIP() << "starting a mesh is refused to root; the test user runs this";
  const std::string faults = R"({"invite":{"expires_secs":600},"journal":")" + (dir.path() / "journal").string() + R"("})";
  ::setenv("CORVANTA_SIM_FAULTS", faults.c_str(), 1);

  join_until_a_is_asked();
  if (HasFatalFailure()) return;
  const std::string first_link = link;
  const auto denied_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(workflow::submit_workflow_command(*a, workflow::command::DecideInvite{false}));

  const WorkflowProjection renewed = wait_for(
      *a,
      [&](const WorkflowProjection& p) {
        return p.invite_wizard && p.invite_wizard->link && *p.invite_wizard->link != first_link &&
               p.invite_wizard->phase.kind == InvitePhase::Kind::LinkShown;
      });
  ASSERT_TRUE(renewed.invite_wizard && renewed.invite_wizard->link);
  EXPECT_NE(*renewed.invite_wizard->link, first_link);
  EXPECT_EQ(renewed.invite_wizard->phase.kind, InvitePhase::Kind::LinkShown) << renewed.invite_wizard->phase.text;
  EXPECT_FALSE(renewed.invite_wizard->pending_approval);
  std::cout << "a fresh link after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - denied_at).count()
            << " ms\n";

  const WorkflowProjection refused = wait_for(*b, [](const WorkflowProjection& p) {
    return std::holds_alternative<workflow::phase::Failed>(p.enrollment_phase);
  });
  EXPECT_TRUE(std::holds_alternative<workflow::phase::Failed>(refused.enrollment_phase));
}

TEST_F(InviteTwoHomesTest, ABusyInvitingDeviceFailsTheJoinAndIsLogged) {
  ASSERT_FALSE(program.empty());
  if (::geteuid() == 0) GTEST_SKIP() << "enrolling is refused to root; the test user runs this";
  ::setenv("CORVANTA_SIM_FAULTS",
           R"({"commands":{"join":{"stdout":"{\"ok\":false,\"kind\":\"host_busy\"}","exit_code":1}}})", 1);
  b = open("b", "Bravo");
  ASSERT_TRUE(b);
  // The link's secrets are masked in what the program prints, so none of them may read like its output.
  const std::string link = "corvanta://r.example/?n=Lab&h=q7dz2k4wq7dz2k4w&k=mfrggzdfmztwq2lk&t=n5xw6z3o&g=p3zw7q2m";
  ASSERT_TRUE(workflow::submit_workflow_command(
      *b, workflow::command::Enrollment{EnrollmentJob{std::nullopt, mesh_request::Join{"Bravo", SecretString(link)}}}));
  const WorkflowProjection failed = wait_for(*b, [](const WorkflowProjection& p) {
    return std::holds_alternative<workflow::phase::Failed>(p.enrollment_phase);
  });
  const auto* phase = std::get_if<workflow::phase::Failed>(&failed.enrollment_phase);
  ASSERT_TRUE(phase) << failed.enrollment_phase.index();
  EXPECT_EQ(phase->text.title, "The inviting device is busy.");

  std::ifstream log(paths_in(dir.path() / "b").state / "join.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("host_busy"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace corvanta::app::startup
