/*
 * Checks the token rules on a model holding a single mesh, "home". Tests start operations through
 * begin, then outdate them with a second begin, a fresh serial written straight into the state, or
 * a pending operation, and look at which later steps still take effect. Cancel handles, the
 * deferred list refresh and the helpers that reset an entry are covered too.
 */
#include "core/app/operation_token.hpp"

#include <gtest/gtest.h>

#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"

namespace corvanta::app {
namespace {

using testing::ModelFixture;
using testing::NotifyCounter;

// The entry gets a daemon context and a status reader because mark_mesh_preparing skips the parts
// that are null.
class OperationTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    update_state(model, [](ModelState& state) {
      MeshEntry entry;
      entry.id = "home";
      entry.operation.serial = state.next_serial();
      entry.runtime.daemon_context = std::make_shared<const DaemonContext>(DaemonContext{"home", "/sock", nullptr});
      entry.runtime.status_reader = std::make_shared<Mutex<StatusReaderState>>();
      state.meshes.push_back(std::move(entry));
    });
    counter.install(model);
  }

  OperationToken begin(std::string text, bool connection = false) {
    return update_state(model, [&](ModelState& state) {
      begin_mesh_operation(*state.find("home"), std::move(text), connection);
      // begin_mesh_operation has just set active_token, and SetUp added the entry, so neither
      // dereference can meet an empty value.
      return *state.find("home")->operation.active_token;
    });
  }

  ModelFixture fixture;
  AppModel model = fixture.make_model();
  NotifyCounter counter;
};

// Both tokens share the serial and differ by one generation, which is enough to make the first
// stale.
TEST_F(OperationTokenTest, StaleCompletionsAreDropped) {
  OperationToken first = begin("Saving…");
  OperationToken second = begin("Reloading…");
  EXPECT_NE(first, second);

  post_operation_notice(model, "home", first, "stale");
  // The result tells only whether a refresh is due, not whether the operation closed, so the read
  // below is what proves that the second operation survived.
  EXPECT_FALSE(end_mesh_operation(model, "home", first));
  read_state(model, [&](const ModelState& state) {
    const MeshEntry& entry = *state.find("home");
    EXPECT_EQ(entry.operation.progress, "Reloading…");
    EXPECT_EQ(entry.operation.active_token, second);
    EXPECT_FALSE(entry.notice);
    return 0;
  });
  // A dropped step must not notify either, so the count is compared before and after.
  int before = counter.count();
  post_operation_notice(model, "home", first, "stale again");
  EXPECT_EQ(counter.count(), before);

  post_operation_notice(model, "home", second, "Saved.");
  end_mesh_operation(model, "home", second);
  read_state(model, [&](const ModelState& state) {
    const MeshEntry& entry = *state.find("home");
    EXPECT_EQ(entry.notice, "Saved.");
    EXPECT_FALSE(entry.operation.progress);
    EXPECT_FALSE(entry.operation.active_token);
    return 0;
  });
}

// The entry's counters do not move here; its token turns stale only because the pending one is
// looked up first.
TEST_F(OperationTokenTest, PendingOperationWinsOverTheEntry) {
  OperationToken entry_token = begin("Starting…", true);
  OperationToken pending{99, 1};
  update_state(model, [&](ModelState& state) { state.pending_operations["home"] = PendingOperation{pending, nullptr}; });
  EXPECT_EQ(current_operation_id(model, "home"), pending);
  EXPECT_FALSE(still_current(model, "home", entry_token)());
  EXPECT_TRUE(still_current(model, "home", pending)());
  EXPECT_FALSE(current_operation_id(model, "nowhere"));
  EXPECT_FALSE(current_operation_token(model, "nowhere"));
}

TEST_F(OperationTokenTest, AnOperationReachesItsEntryOnlyWhileCurrent) {
  MeshOperation op(model, "home", begin("Stopping…", true));
  EXPECT_TRUE(op.update([](MeshEntry& entry) { entry.notice = "mine"; }));
  // The outer optional says the query ran, the inner one is the notice itself.
  EXPECT_EQ(op.read([](const MeshEntry& entry) { return entry.notice; }), std::optional(std::optional<std::string>("mine")));

  // A cancel makes the token stale but leaves the operation shown on the entry.
  update_state(model, [](ModelState& state) { state.find("home")->operation.serial = state.next_serial(); });
  EXPECT_FALSE(op.current());
  EXPECT_FALSE(op.still_wanted()());
  EXPECT_FALSE(op.update([](MeshEntry& entry) { entry.notice = "stale"; }));
  EXPECT_EQ(op.read([](const MeshEntry&) { return 1; }), std::nullopt);
  std::optional<bool> seen_current;
  // The new serial makes holds false, but active_token is untouched, so the change runs and is
  // told it is no longer current.
  EXPECT_TRUE(op.update_while_shown([&](MeshEntry&, bool current) { seen_current = current; }));
  EXPECT_EQ(seen_current, false);
  // Closing goes by the shown token, so it works although the operation was cancelled.
  op.end();
  EXPECT_FALSE(op.update_while_shown([](MeshEntry&, bool) {}));  // ended: no longer shown

  MeshOperation elsewhere(model, "nowhere", OperationToken{1, 1});
  EXPECT_FALSE(elsewhere.update([](MeshEntry&) {}));
}

// Does nothing when cancelled, since the test only compares which pointer is stored where.
struct NoCancel final : CancelHandle {
  void cancel() override {}
};

TEST_F(OperationTokenTest, OutsideWorkCancelIsKeptWhereACancelFindsIt) {
  auto handle = std::make_shared<NoCancel>();
  // First is the handle on the pending operation, second the one on the entry; a missing pending
  // operation reads as null.
  auto cancel_of = [&] {
    return read_state(model, [](const ModelState& state) {
      auto pending = state.pending_operations.find("home");
      return std::pair{pending == state.pending_operations.end() ? nullptr : pending->second.cancel,
                       state.find("home")->operation.cancel};
    });
  };

  // A pending operation keeps the handle even once a cancel renewed its
  // token, and the operation still reaches the entry through it.
  const OperationToken pending{99, 1};
  update_state(model, [&](ModelState& state) { state.pending_operations["home"] = PendingOperation{pending, nullptr}; });
  MeshOperation enrolling(model, "home", pending);
  EXPECT_TRUE(enrolling.hold_cancel(handle));
  update_state(model, [](ModelState& state) { state.pending_operations["home"].token.serial = state.next_serial(); });
  // False reports the renewed token, yet the handle is stored all the same, as the next check
  // shows.
  EXPECT_FALSE(enrolling.hold_cancel(handle));
  EXPECT_EQ(cancel_of().first, handle);
  // The entry does not show {99, 1} and the token is stale, so the handle on the pending operation
  // is the only thing that lets this run.
  EXPECT_TRUE(
      enrolling.update_while_holding(handle, [](MeshEntry& entry) { entry.operation.progress = "Cancelling…"; }));
  enrolling.release_cancel(handle);
  EXPECT_EQ(cancel_of().first, nullptr);
  EXPECT_FALSE(enrolling.update_while_holding(handle, [](MeshEntry&) {}));
  // While a pending operation exists, hold_cancel would put the handle there and never reach the
  // entry.
  update_state(model, [](ModelState& state) { state.pending_operations.clear(); });

  // Without one, the entry showing the operation keeps it; releasing it
  // closes the operation there.
  MeshOperation stopping(model, "home", begin("Stopping…"));
  EXPECT_TRUE(stopping.hold_cancel(handle));
  EXPECT_EQ(cancel_of().second, handle);
  stopping.release_cancel(handle);
  read_state(model, [](const ModelState& state) {
    const MeshEntry& entry = *state.find("home");
    EXPECT_FALSE(entry.operation.cancel);
    EXPECT_FALSE(entry.operation.active_token);
    EXPECT_FALSE(entry.operation.progress);
    return 0;
  });
  // release_cancel emptied active_token, so the entry no longer accepts a handle from this
  // operation.
  EXPECT_FALSE(stopping.hold_cancel(handle));  // no longer shown
}

// The request has to survive an end that comes too early and then be handed out a single time.
TEST_F(OperationTokenTest, RefreshRequestIsReportedOnceWhenNothingIsPending) {
  OperationToken token = begin("Saving…");
  update_state(model, [](ModelState& state) {
    state.refresh_again = true;
    state.pending_operations["other"] = PendingOperation{{50, 1}, nullptr};
  });
  // The operation on "home" closes here, but the one pending on "other" keeps the refresh waiting.
  EXPECT_FALSE(end_mesh_operation(model, "home", token));
  update_state(model, [](ModelState& state) { state.pending_operations.clear(); });
  // The token was already ended; the refresh test runs regardless, returns true and clears the
  // flag, so the next call gives false.
  EXPECT_TRUE(end_mesh_operation(model, "home", token));
  EXPECT_FALSE(end_mesh_operation(model, "home", token));
}

TEST_F(OperationTokenTest, BeginResetsStatusAndNoticeAndChangedMembershipInvalidates) {
  update_state(model, [](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    entry.notice = "old";
    entry.operation.preparing_detail = RetryPlan{"retrying"};
    entry.membership_changed = true;
  });
  // The connection argument matters: without it the retry detail would be kept and the check below
  // would fail.
  begin("Stopping…", true);
  read_state(model, [](const ModelState& state) {
    const MeshEntry& entry = *state.find("home");
    EXPECT_FALSE(entry.notice);
    EXPECT_FALSE(entry.operation.preparing_detail);
    EXPECT_TRUE(entry.operation.connection_operation);
    EXPECT_TRUE(std::holds_alternative<SettingsStatus::Invalidated>(entry.settings.settings_status.state));
    return 0;
  });
}

TEST_F(OperationTokenTest, FilesAccessProblemBecomesTheNotice) {
  update_state(model, [](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    // The untouched draft has no problem, so nothing is written to the notice.
    EXPECT_FALSE(check_files_access_notice(entry));
    EXPECT_FALSE(entry.notice);
    entry.settings.draft.files_access = AccessLevel::Member;  // sharing without a folder
    EXPECT_TRUE(check_files_access_notice(entry));
    EXPECT_TRUE(entry.notice);
  });
}

// Covers the run state choices in turn: running is kept, stopped becomes Connecting, and a retry
// detail gives Preparing.
TEST_F(OperationTokenTest, MarkPreparingRenewsContextAndKeepsRunning) {
  update_state(model, [](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    auto old_context = entry.runtime.daemon_context;
    // A count above zero makes the reset visible.
    entry.runtime.status_reader->lock()->failures = 4;
    entry.runtime.run_state.state = MeshRunState::Running{};
    mark_mesh_preparing(entry);
    EXPECT_TRUE(entry.runtime.run_state.is_running());
    // The pointer must change while the contents, checked next through the instance, stay the
    // same.
    EXPECT_NE(entry.runtime.daemon_context, old_context);
    EXPECT_EQ(entry.runtime.daemon_context->instance, "home");
    EXPECT_TRUE(entry.runtime.attach_pending);
    EXPECT_EQ(entry.runtime.context_generation, 1u);
    EXPECT_EQ(entry.runtime.status_reader->lock()->failures, 0u);

    entry.runtime.run_state.state = MeshRunState::Stopped{};
    mark_mesh_preparing(entry);
    EXPECT_EQ(entry.runtime.run_state, MeshRunState{MeshRunState::Connecting{}});
    entry.operation.preparing_detail = RetryPlan{"Retrying in 5 s"};
    mark_mesh_preparing(entry);
    EXPECT_EQ(entry.runtime.run_state, MeshRunState{MeshRunState::Preparing{"Retrying in 5 s"}});

    renew_mesh_context(entry);
    EXPECT_FALSE(entry.runtime.attach_pending);
    // Three calls to mark_mesh_preparing and one renewal each add one, starting from zero.
    EXPECT_EQ(entry.runtime.context_generation, 4u);
  });
}

}  // namespace
}  // namespace corvanta::app
