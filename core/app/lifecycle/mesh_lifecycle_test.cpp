/*
 * Drives Start, Stop, Cancel and quit on a mesh named "home" and checks what they leave in the
 * model, in the mesh's cache directory and with the launched daemon. The fixture's launcher and
 * transport offer hooks that run in the middle of an operation. A test that needs a cancel or a
 * quit to arrive part-way places it in such a hook, so the interleaving is the same on every run.
 * Some tests go on to call reconcile_mesh, because what Start and Stop leave behind decides
 * whether the control cycle watches the mesh.
 */
#include "core/app/lifecycle/mesh_lifecycle.hpp"

#include <gtest/gtest.h>

#include "core/app/lifecycle/daemon_exit.hpp"
#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/lifecycle/reconcile.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/view/projection.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using testing::entry_of;

class MeshLifecycleTest : public ::testing::Test {
 protected:
  std::shared_ptr<DaemonLink> link() const { return testing::home_daemon_link(model); }
  MeshRunState run_state() const {
    return entry_of(model, [](const MeshEntry& e) { return e.runtime.run_state; });
  }
  std::optional<std::string> notice() const { return entry_of(model, [](const MeshEntry& e) { return e.notice; }); }
  // The owned daemon ends when asked to.
  void daemons_obey_shutdown() {
    // The loop reads launches() when the shutdown request arrives, so the hook can be installed
    // before any daemon exists and still ends those launched later.
    fixture.transport->on_shutdown = [this] {
      for (size_t i = 0; i < fixture.launcher->launches(); ++i) fixture.launcher->child(i)->kill_daemon_child();
    };
  }

  // The fixture has to stay declared before the model: members are initialised in declaration
  // order and the model is made from the fixture.
  testing::LifecycleFixture fixture;
  AppModel model = fixture.model_with_mesh();
};

TEST_F(MeshLifecycleTest, StartSavesLaunchesAndRemovesTheStopIntent) {
  // The marker is planted first, so its absence after the start shows that Start removed it.
  ASSERT_TRUE(config::set_stopped_by_user(fixture.cache(), true));
  start_mesh(model, "home");
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  EXPECT_FALSE(config::is_stopped_by_user(fixture.cache()));
  // The expected record is computed from what the entry holds after the start, so the file must
  // describe the loaded settings and the stored password together.
  std::string expected = entry_of(model, [](const MeshEntry& e) {
    return settings_fingerprint(e.settings.loaded, e.settings.stored_password.view());
  });
  EXPECT_EQ(config::read_launched_snapshot(fixture.cache()), expected);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    EXPECT_TRUE(e.runtime.attach_pending);
    // No progress means that the operation has ended; attach_pending is what lets reconcile_mesh
    // take the mesh over from here.
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

// From the first step of a start the mesh shows as coming up, not as stopped
// while its settings are written and its daemon launched; being Preparing
// under the start's own progress, it is a start that Stop may take over.
TEST_F(MeshLifecycleTest, AStartShowsTheMeshComingUpFromItsFirstStep) {
  std::optional<MeshRunState> while_launching;
  std::optional<std::string> progress;
  // The hook looks at the model from inside start_mesh, just before the launch; once the call has
  // returned, the state is already Connecting and the progress is gone.
  fixture.launcher->before_launch = [&] {
    while_launching = run_state();
    progress = entry_of(model, [](const MeshEntry& e) { return e.operation.progress; });
  };
  start_mesh(model, "home");
  // Both values stay empty if the launcher was never reached, so this check has to come before the
  // dereferences below.
  ASSERT_TRUE(while_launching);
  EXPECT_TRUE(std::holds_alternative<MeshRunState::Preparing>(while_launching->state));
  EXPECT_EQ(mesh_detail_text(*while_launching), "Starting the mesh daemon\u2026");
  EXPECT_EQ(progress, kStarting);
  EXPECT_EQ(run_state(), testing::connecting_state());
}

TEST_F(MeshLifecycleTest, AStartWhoseRecordCannotBeWrittenSaysSo) {
  // A directory with something in it stands where the record's file belongs, so no file can be
  // opened or renamed into that place, while the rest of the cache directory stays writable.
  std::filesystem::create_directories(fixture.cache().dir / "LaunchedSnapshot" / "in-the-way");
  start_mesh(model, "home");
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  EXPECT_EQ(run_state(), testing::connecting_state());
  ASSERT_TRUE(notice());
  EXPECT_TRUE(notice()->starts_with(kLaunchedSettingsNotRecorded)) << *notice();
}

TEST_F(MeshLifecycleTest, StartIsRefusedForRootAndForADraftWithAFileSharingProblem) {
  fixture.root_refusal = std::string(kRootRefusal);
  // The second model is made after the refusal is set in the fixture; the member model was made
  // before it and, as the second half expects, gets as far as the check of its settings.
  AppModel as_root = fixture.make_model();
  ASSERT_FALSE(add_mesh_entry(as_root, "home"));
  start_mesh(as_root, "home");
  EXPECT_EQ(entry_of(as_root, [](const MeshEntry& e) { return e.notice; }), kRootRefusal);

  // The problem is put in the draft and not in the loaded settings, because Start works with the
  // settings as edited.
  update_state(model, [](ModelState& state) { state.find("home")->settings.draft.files_access = AccessLevel::Owner; });
  start_mesh(model, "home");
  EXPECT_EQ(notice(), "files_access = \"owner\" needs export_root (--export-root)");
  EXPECT_EQ(fixture.launcher->launches(), 0u);
}

TEST_F(MeshLifecycleTest, StopEndsTheDaemonAndRemembersTheIntent) {
  daemons_obey_shutdown();
  start_mesh(model, "home");
  // The child is held here so that its end can still be checked after the stop.
  auto child = fixture.launcher->child(0);
  stop_mesh(model, "home");
  EXPECT_TRUE(child->killed_at());
  EXPECT_TRUE(config::is_stopped_by_user(fixture.cache()));
  // Stop also drops the launch record that the start wrote.
  EXPECT_FALSE(config::read_launched_snapshot(fixture.cache()));
  EXPECT_EQ(run_state(), MeshRunState{MeshRunState::Stopped{}});
  EXPECT_FALSE(reconcile_mesh(model, "home"));  // the control cycle leaves a stopped mesh alone
  // The projection shows the intent from the model alone.
  std::filesystem::remove(fixture.cache().dir / "StoppedByUser");
  EXPECT_TRUE(model.published_snapshot().meshes.at(0).stopped_by_user);

  start_mesh(model, "home");
  EXPECT_FALSE(config::is_stopped_by_user(fixture.cache()));
  // One published copy serves both checks below, so they describe the same moment.
  const ModelSnapshot started = model.published_snapshot();
  EXPECT_FALSE(started.meshes.at(0).stopped_by_user);
  EXPECT_FALSE(settings_restart_pending(started.meshes.at(0)));
}

TEST_F(MeshLifecycleTest, StopDuringAPendingRetryDiscardsThePlan) {
  // An operation is begun by hand so that a retry can be planned under a real token, as a failed
  // start would do.
  OperationToken token = update_state(model, [](ModelState& state) {
    begin_mesh_operation(*state.find("home"), "Starting…", true);
    return *state.find("home")->operation.active_token;
  });
  schedule_mesh_retry(model, "home", token, {DaemonLinkError::RetryLater{"Busy.", 5}},
                      mesh_membership_snapshot(model, "home"), false);
  // The operation ends before the Stop, which leaves just the waiting plan for the Stop to deal
  // with.
  end_mesh_operation(model, "home", token);
  stop_mesh(model, "home");
  entry_of(model, [](const MeshEntry& e) {
    // A plan left here would be picked up by reconcile_mesh when due and could bring the stopped
    // mesh back.
    EXPECT_FALSE(e.operation.preparing_detail);
    EXPECT_EQ(e.operation.retry.retry_delay, 5s);
    EXPECT_EQ(e.runtime.run_state, MeshRunState{MeshRunState::Stopped{}});
    return 0;
  });
}

TEST_F(MeshLifecycleTest, StopThatCannotPreserveItsIntentLeavesTheDaemonRunning) {
  start_mesh(model, "home");
  // With a regular file in place of the cache directory, the StoppedByUser marker cannot be
  // created below it.
  std::filesystem::remove_all(fixture.cache().dir);
  testing::write_text(fixture.cache().dir, "not a directory");
  stop_mesh(model, "home");
  // Stop has to save the intent before it asks the daemon to shut down; in the other order the
  // daemon would be gone with nothing to show that the user wanted it so.
  EXPECT_EQ(fixture.transport->shutdowns(), 0u);
  EXPECT_TRUE(link()->owned_daemon_running());
  ASSERT_TRUE(notice());
  EXPECT_TRUE(notice()->starts_with("Could not preserve Stop intent: ")) << *notice();
  // The notice must be longer than its prefix, that is, it must also carry the reason.
  EXPECT_GT(notice()->size(), std::string_view(kStopIntentNotPreserved).size());
}

TEST_F(MeshLifecycleTest, CancelOfAnIdleMeshInvalidatesTheStepUnderWay) {
  // This makes the mesh one that the control cycle watches, with no operation running that Cancel
  // could end.
  update_state(model, [](ModelState& state) { mark_mesh_preparing(*state.find("home")); });
  // The cancel arrives while the step waits for its reply. The stamp the step took at its
  // beginning then no longer holds, so the reply changes nothing and reconcile_mesh reports
  // nothing.
  fixture.transport->on_request = [this](const control::ControlRequest&) -> Expected<control::ControlReply, control::ControlError> {
    cancel_mesh_operation(model, "home");
    return std::unexpected(control::ControlError::not_responding());
  };
  MeshRunState before = run_state();
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(run_state(), before);
  EXPECT_FALSE(entry_of(model, [](const MeshEntry& e) { return e.operation.progress; }));
}

TEST_F(MeshLifecycleTest, CancelDuringAStartEndsItWithoutALaunchedDaemon) {
  std::optional<std::string> progress;
  // At this point the launcher is already at work, so a child still comes into being; the start
  // has to kill it and leave no launch record.
  fixture.launcher->before_launch = [&] {
    cancel_mesh_operation(model, "home");
    progress = entry_of(model, [](const MeshEntry& e) { return e.operation.progress; });
  };
  start_mesh(model, "home");
  EXPECT_EQ(progress, "Cancelling…");
  ASSERT_EQ(fixture.launcher->launches(), 1u);
  EXPECT_TRUE(fixture.launcher->child(0)->killed_at());
  EXPECT_FALSE(config::read_launched_snapshot(fixture.cache()));
  EXPECT_FALSE(entry_of(model, [](const MeshEntry& e) { return e.operation.progress; }));
}

TEST_F(MeshLifecycleTest, CancelWhileStoppingLeavesTheMeshWatched) {
  start_mesh(model, "home");
  auto child = fixture.launcher->child(0);
  // A daemon that answers on its socket is asked to shut down.
  fixture.transport->set_answer([&] { return child->is_running() ? testing::running_probe() : testing::not_running(); });
  fixture.transport->on_shutdown = [&] {
    // The cancel comes before the daemon's end, so the stop is already stale when the child goes
    // away.
    cancel_mesh_operation(model, "home");
    child->kill_daemon_child();
  };
  stop_mesh(model, "home");
  EXPECT_TRUE(child->killed_at());
  // The cancelled stop cannot tell how far it got: the control cycle watches the mesh again.
  EXPECT_TRUE(entry_of(model, [](const MeshEntry& e) { return e.runtime.attach_pending; }));
  EXPECT_FALSE(entry_of(model, [](const MeshEntry& e) { return e.operation.progress; }));
  // The intent was saved before the shutdown request, and cancelling the stop does not take it
  // back.
  EXPECT_TRUE(config::is_stopped_by_user(fixture.cache()));
}

TEST_F(MeshLifecycleTest, QuitDuringAStartCancelsItAndRefusesNewOperations) {
  fixture.launcher->before_launch = [&] { begin_quit(model); };
  start_mesh(model, "home");
  // Unlike a cancel from the same hook, which still yields one child to be killed, a quit leaves
  // no launch at all.
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  EXPECT_FALSE(config::read_launched_snapshot(fixture.cache()));
  EXPECT_FALSE(entry_of(model, [](const MeshEntry& e) { return e.runtime.attach_pending; }));

  // Without the hook, the refusals below can come only from the quit that has already begun.
  fixture.launcher->before_launch = nullptr;
  start_mesh(model, "home");
  stop_mesh(model, "home");
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  // A Stop refused during quit must not leave the marker, which would outlive the application and
  // show the mesh as stopped by the user.
  EXPECT_FALSE(config::is_stopped_by_user(fixture.cache()));
}

}  // namespace
}  // namespace corvanta::app
