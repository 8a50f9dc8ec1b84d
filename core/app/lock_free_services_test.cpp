// Every outside service of the model, wrapped so that each call checks that
// the calling thread does not hold the model's state lock, driven through a
// mesh's whole life: load, edit, save, start, control cycles, apply, reload,
// daemon exit, stop and shutdown.

#include <gtest/gtest.h>

#include <mutex>

#include "core/app/enroll_mesh.hpp"
#include "core/app/lifecycle/daemon_exit.hpp"
#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/lifecycle/reconcile.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/settings/settings_apply.hpp"
#include "core/app/settings/settings_edit.hpp"
#include "core/app/settings/settings_reload.hpp"
#include "core/app/settings/settings_save.hpp"

namespace corvanta::app {
namespace {

using control::ControlError;
using control::ControlReply;
using control::ControlRequest;

// Shared by the wrappers below. It counts noted calls and keeps the names of those made while the
// calling thread held the state lock.
class CallLog {
 public:
  // Has to run on the thread that makes the service call, because the lock check is about the
  // current thread. The wrappers call it before forwarding, so a call is recorded even if the
  // inner service then fails. The log's own mutex is separate from the state lock and lets several
  // threads note calls at once.
  void note(const char* call) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (state_lock_held_here()) under_lock_.emplace_back(call);
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Returns a copy, so the caller can compare it without holding the mutex.
  std::vector<std::string> under_lock() {
    std::lock_guard lock(mutex_);
    return under_lock_;
  }

 private:
  std::mutex mutex_;
  int calls_ = 0;
  // One entry per offending call, in order and with repeats, so a failed test names the services
  // involved.
  std::vector<std::string> under_lock_;
};

// Owns the real connection but only borrows the log, as the other wrappers do, so the log must
// outlive whatever holds them.
class CheckedConnection final : public control::CycleConnection {
 public:
  CheckedConnection(std::unique_ptr<control::CycleConnection> inner, CallLog& log)
      : inner_(std::move(inner)), log_(log) {}
  Expected<ControlReply, ControlError> request(const ControlRequest& request) override {
    log_.note("connection request");
    return inner_->request(request);
  }

 private:
  std::unique_ptr<control::CycleConnection> inner_;
  CallLog& log_;
};

// Besides noting its own calls, it wraps the connections it opens. Without that, requests sent
// later over an open connection would bypass the log.
class CheckedTransport final : public control::ControlTransport {
 public:
  CheckedTransport(std::shared_ptr<control::ControlTransport> inner, CallLog& log) : inner_(std::move(inner)), log_(log) {}
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> shared_connection(
      std::string_view instance, Clock::Instant deadline) override {
    log_.note("shared_connection");
    return wrap(inner_->shared_connection(instance, deadline));
  }
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> open_cycle_connection(
      std::string_view instance, Clock::Duration budget) override {
    log_.note("open_cycle_connection");
    return wrap(inner_->open_cycle_connection(instance, budget));
  }
  control::DaemonProbe query_daemon_identity(std::string_view instance, Clock::Duration budget) override {
    log_.note("query_daemon_identity");
    return inner_->query_daemon_identity(instance, budget);
  }
  Expected<ControlReply, ControlError> control_request(std::string_view instance, const ControlRequest& request,
                                                       Clock::Duration budget) override {
    log_.note("control_request");
    return inner_->control_request(instance, request, budget);
  }
  // Forwarded without a note, like the launcher's three yes-or-no questions below, so these calls
  // add nothing to the count.
  const Clock& clock() const override { return inner_->clock(); }

 private:
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> wrap(
      Expected<std::unique_ptr<control::CycleConnection>, ControlError> opened) {
    // A failed open or a null connection goes back unchanged; wrapping a null one would hide it
    // until the first request dereferenced it.
    if (!opened || !*opened) return opened;
    return std::make_unique<CheckedConnection>(std::move(*opened), log_);
  }
  std::shared_ptr<control::ControlTransport> inner_;
  CallLog& log_;
};

// Puts the log in front of the fixture's launcher. Launches, children and exit notifiers still end
// up in the fixture, where the test reaches them to end a daemon by hand.
class CheckedLauncher final : public DaemonLauncher {
 public:
  CheckedLauncher(std::shared_ptr<DaemonLauncher> inner, CallLog& log) : inner_(std::move(inner)), log_(log) {}
  bool supports_owned_daemons() const override { return inner_->supports_owned_daemons(); }
  bool stops_owned_daemon_first() const override { return inner_->stops_owned_daemon_first(); }
  bool launches_when_unreachable() const override { return inner_->launches_when_unreachable(); }
  Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launch_daemon(const OperationPermit& guard,
                                                                          std::string_view instance, bool tun,
                                                                          DaemonExitNotifier notifier) override {
    log_.note("launch_daemon");
    // The notifier is moved on to the inner launcher, which lets the test fire it later as if the
    // process had ended.
    return inner_->launch_daemon(guard, instance, tun, std::move(notifier));
  }
  std::optional<std::string> prepare_daemon_launch(std::string_view instance, ExitPreparation& gate,
                                                   const std::atomic<bool>& cancelled, uint64_t context) override {
    log_.note("prepare_daemon_launch");
    return inner_->prepare_daemon_launch(instance, gate, cancelled, context);
  }
  // A const method can still write to the log, because constness doesn't extend through the
  // reference member.
  std::string daemon_output(std::string_view instance) const override {
    log_.note("daemon_output");
    return inner_->daemon_output(instance);
  }
  Expected<void, std::string> stop_adopted_daemon(std::string_view instance) override {
    log_.note("stop_adopted_daemon");
    return inner_->stop_adopted_daemon(instance);
  }
  Expected<void, std::string> take_over_daemon(std::string_view instance, DaemonExitNotifier notifier) override {
    log_.note("take_over_daemon");
    return inner_->take_over_daemon(instance, std::move(notifier));
  }

 private:
  std::shared_ptr<DaemonLauncher> inner_;
  CallLog& log_;
};

// Secret lookups may have to wait for something outside the process, which is why they are checked
// like the daemon calls.
class CheckedPasswordCache final : public PasswordCache {
 public:
  CheckedPasswordCache(std::shared_ptr<PasswordCache> inner, CallLog& log) : inner_(std::move(inner)), log_(log) {}
  SecretLookup read_secret_item(std::string_view key) override {
    log_.note("read_secret_item");
    return inner_->read_secret_item(key);
  }
  SecretUpdateOutcome update_secret_item(std::string_view value, std::string_view account) override {
    log_.note("update_secret_item");
    return inner_->update_secret_item(value, account);
  }

 private:
  std::shared_ptr<PasswordCache> inner_;
  CallLog& log_;
};

// Even reading the time counts as a service call here, so code that updates the state has to read
// the clock before it takes the lock.
class CheckedClock final : public Clock {
 public:
  CheckedClock(std::shared_ptr<Clock> inner, CallLog& log) : inner_(std::move(inner)), log_(log) {}
  Instant now() const override {
    log_.note("clock now");
    return inner_->now();
  }
  WallTime wall_now() const override {
    log_.note("clock wall_now");
    return inner_->wall_now();
  }
  // Sleeping with the state lock held would stall every other thread that needs the state until
  // the deadline.
  void sleep_until(Instant deadline) override {
    log_.note("clock sleep_until");
    inner_->sleep_until(deadline);
  }

 private:
  std::shared_ptr<Clock> inner_;
  CallLog& log_;
};

// The test puts this around the Linux adapter itself, while the other wrapped services come from
// the fixture.
class CheckedTunHandoff final : public TunHandoffAdapter {
 public:
  CheckedTunHandoff(std::shared_ptr<TunHandoffAdapter> inner, CallLog& log) : inner_(std::move(inner)), log_(log) {}
  std::optional<PlatformRefusal> prepare_tun_service() override {
    log_.note("prepare_tun_service");
    return inner_->prepare_tun_service();
  }
  std::optional<PlatformRefusal> hand_off_tun() override {
    log_.note("hand_off_tun");
    return inner_->hand_off_tun();
  }
  uint8_t tun_setup_state() override {
    log_.note("tun_setup_state");
    return inner_->tun_setup_state();
  }
  bool tun_handoff_bound() override {
    log_.note("tun_handoff_bound");
    return inner_->tun_handoff_bound();
  }

 private:
  std::shared_ptr<TunHandoffAdapter> inner_;
  CallLog& log_;
};

// An enrollment command that completes at once, its daemon program having
// left the configuration as it was.
class CheckedChild final : public CliChild {
 public:
  explicit CheckedChild(CallLog& log) : log_(log) {}
  void cancel_cli_run() override { log_.note("cancel_cli_run"); }
  // Reports completion on the first wait and ignores the arguments, so the enrollment spends no
  // real time waiting.
  std::optional<CliOutcome> cli_wait_timeout(uint64_t, uint32_t) override {
    log_.note("cli_wait_timeout");
    return CliOutcome{CliCompleted{"", "", 0}};
  }

 private:
  CallLog& log_;
};

// Starts no process: permit, plan and capabilities are ignored, and the child it returns writes to
// the same log.
class CheckedRunner final : public EnrollmentRunner {
 public:
  explicit CheckedRunner(CallLog& log) : log_(log) {}
  Expected<std::shared_ptr<CliChild>, CliRefusal> run_cli_with_stdin(const OperationPermit&, const CliRunPlan&,
                                                                     const CliCapabilities&) override {
    log_.note("run_cli_with_stdin");
    return std::make_shared<CheckedChild>(log_);
  }

 private:
  CallLog& log_;
};

// No enrollment record before the command, the request's own after it.
class CheckedStatusQuery final : public EnrollmentStatusQuery {
 public:
  // The id must be that of the request being enrolled, since it is handed back as the completed
  // operation.
  CheckedStatusQuery(CallLog& log, OperationId id) : log_(log), id_(id) {}
  Expected<EnrollmentRecoveryResult, uint8_t> query_enrollment_status(std::string_view instance) override {
    log_.note("query_enrollment_status");
    // The answer depends on the number of queries: the first finds no record, and from the second
    // on the operation is completed. The test therefore relies on enrollment asking once before it
    // runs the command.
    if (queries_++ == 0) return EnrollmentRecoveryResult{1, std::string(instance), recovery::None{}};
    return EnrollmentRecoveryResult{1, std::string(instance), recovery::Completed{id_}};
  }

 private:
  CallLog& log_;
  OperationId id_;
  int queries_ = 0;
};

// Enrolls again into the mesh that is already configured, hence the replace flag. The runner and
// the status query are locals that live until enrollment returns; the child borrows just the log,
// which belongs to the caller.
EnrollmentOutcome replace_membership(AppModel& model, CallLog& log) {
  EnrollmentRequest request;
  request.instance = "home";
  request.display_name = "laptop";
  request.request = JoinMesh{SecretString("corvanta://r?n=Home&h=&k=abc&t=def&g=ghi")};
  request.operation_id[0] = 42;
  request.replace = true;
  const CliCapabilities capabilities{.contract_version = 1, .recovery_result_version = 1, .guarded_recovery = true,
                                     .password_stdin = true, .invite_stdin = true, .record_versions = {1}};
  CheckedRunner runner(log);
  CheckedStatusQuery status(log, request.operation_id);
  return enroll_mesh(model, request, runner, status, capabilities);
}

TEST(LockFreeServices, NoServiceIsCalledWithTheStateLockHeld) {
  testing::LifecycleFixture fixture;
  fixture.write_config();
  // Declared before the context and the model, so it is destroyed after them and the wrappers'
  // references stay valid during teardown.
  CallLog log;
  ModelContext context;
  context.home = fixture.home();
  context.cache_root = fixture.dir / "cache";
  context.user_name = "alice";
  context.default_device_name = "laptop";
  context.password_cache = std::make_shared<CheckedPasswordCache>(fixture.passwords, log);
  context.control_transport = std::make_shared<CheckedTransport>(fixture.transport, log);
  context.daemon_launcher = std::make_shared<CheckedLauncher>(fixture.launcher, log);
  context.tun_handoff = std::make_shared<CheckedTunHandoff>(std::make_shared<LinuxTunHandoffAdapter>(), log);
  context.clock = std::make_shared<CheckedClock>(fixture.clock, log);
  // The exit gate is handed over unwrapped, so calls to it are not noted.
  context.exit_preparation = fixture.gate;
  AppModel model = new_app_model(std::move(context));

  // A running daemon answers in the mesh's name; the owned one ends when asked.
  fixture.transport->set_answer([] { return testing::running_probe(testing::demo_status()); });
  // Control cycles need a real status to work with; any other request is simply acknowledged.
  fixture.transport->on_request = [](const ControlRequest& request) -> Expected<ControlReply, ControlError> {
    if (std::holds_alternative<control::request::Status>(request)) {
      return control::reply::Status{std::make_unique<control::StatusReply>(testing::demo_status())};
    }
    return ControlReply{control::reply::Ok{}};
  };
  // Ends the children launched so far when a shutdown is requested, so that a stop has an ended
  // daemon to find.
  fixture.transport->on_shutdown = [&] {
    for (size_t i = 0; i < fixture.launcher->launches(); ++i) fixture.launcher->child(i)->kill_daemon_child();
  };

  load_model(model);
  ASSERT_EQ(list_meshes(model), std::vector<std::string>{"home"});
  // An empty result means the edit was accepted. The edit gives the save that follows something to
  // write.
  ASSERT_FALSE(apply_setting_change(model, setting_edit::Mtu{1280}, "home"));
  save_settings(model, "home");
  start_mesh(model, "home");
  for (int cycle = 0; cycle < 3; ++cycle) reconcile_mesh(model, "home");
  // A value other than the saved 1280 leaves the draft changed, so the apply has work to do.
  ASSERT_FALSE(apply_setting_change(model, setting_edit::Mtu{1300}, "home"));
  apply_settings(model, "home");
  reload_settings(model, "home", true);
  // The transport already answers as a running daemon, so starting may not have launched a child.
  // If one exists, the latest is killed and its exit reported by hand. Launch ids count from one
  // and notifiers from zero: launch 1 uses notifier 0.
  if (fixture.launcher->launches() > 0) {
    auto child = fixture.launcher->child(fixture.launcher->launches() - 1);
    child->kill_daemon_child();
    fixture.launcher->notifiers.at(child->launch_id() - 1)(child->launch_id());
  }
  start_mesh(model, "home");
  stop_mesh(model, "home");
  // Replacing the membership finds the daemon gone, then the mesh starts again.
  fixture.transport->set_answer([] { return control::DaemonProbe{control::DaemonProbe::NotRunning{}}; });
  EnrollmentOutcome enrolled = replace_membership(model, log);
  EXPECT_TRUE(std::holds_alternative<enrollment_outcome::Enrolled>(enrolled)) << enrolled.index();
  // The probe must report a running daemon again before the restart, since the enrollment needed
  // it to report none.
  fixture.transport->set_answer([] { return testing::running_probe(testing::demo_status()); });
  start_mesh(model, "home");
  begin_quit(model);
  // The deadline comes from the fixture's clock directly, so the test's own reading isn't noted,
  // yet it is the same clock that the model reads through its wrapper.
  shutdown_meshes(model, fixture.clock->now() + std::chrono::seconds(5));

  // Guards against an empty success: if the wrappers were hardly called, the list of offending
  // calls would be empty too.
  EXPECT_GT(log.calls(), 20);
  EXPECT_EQ(log.under_lock(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvanta::app
