/*
 * Lets tests run a whole application model without a real daemon or secret store. ModelFixture
 * owns the temporary directory and the shared fakes, and make_model puts them into a ModelContext
 * that a test can adjust before the model is built. The fakes are held by shared pointers, so a
 * test can go on changing them while the model uses them. The text helpers at the end write the
 * configuration such a model reads.
 */
#pragma once
// Fakes of the model's services and a model over a private temporary home.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/app/app_model.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace corvanta::app::testing {

// Keeps passwords in a map by account. A read derives the account from its key with
// secret_account, while an update is given the account itself, so a value stored under another
// account reads as Absent.
class FakePasswordCache final : public PasswordCache {
 public:
  SecretLookup read_secret_item(std::string_view key) override {
    std::lock_guard lock(mutex_);
    // Tested before the lookup, so a locked store answers Locked for stored and missing keys
    // alike.
    if (locked) return {SecretLookup::Kind::Locked, {}};
    auto it = items_.find(secret_account(key));
    if (it == items_.end()) return {SecretLookup::Kind::Absent, {}};
    return {SecretLookup::Kind::Found, SecretString(it->second)};
  }
  SecretUpdateOutcome update_secret_item(std::string_view value, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (locked) return SecretUpdateOutcome::Locked;
    // An empty value deletes the item, so a later read gives Absent instead of Found with an empty
    // secret. Deleting a missing account is Done too.
    if (value.empty()) {
      items_.erase(std::string(account));
    } else {
      items_[std::string(account)] = std::string(value);
    }
    return SecretUpdateOutcome::Done;
  }
  // Atomic, so a test can flip it without the mutex while other threads use the cache. The items
  // stay and are found again after unlocking.
  std::atomic<bool> locked{false};

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};


// Launches nothing: the model's own tests never start a daemon.
class RefusingLauncher final : public DaemonLauncher {
 public:
  // All three abilities are claimed, so a launch is refused only by the error launch_daemon
  // returns.
  bool supports_owned_daemons() const override { return true; }
  bool stops_owned_daemon_first() const override { return true; }
  bool launches_when_unreachable() const override { return true; }
  Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launch_daemon(const app::OperationPermit&,
                                                                         std::string_view, bool,
                                                                         DaemonExitNotifier) override {
    return std::unexpected(DaemonLaunchError{DaemonLaunchError::Kind::Other, "launching is not part of this test"});
  }
  std::optional<std::string> prepare_daemon_launch(std::string_view, app::ExitPreparation&,
                                                   const std::atomic<bool>&, uint64_t) override {
    return std::nullopt;
  }
  std::string daemon_output(std::string_view) const override { return ""; }
  // The empty braces mean success, unlike in the launch and the take-over.
  Expected<void, std::string> stop_adopted_daemon(std::string_view) override { return {}; }
  Expected<void, std::string> take_over_daemon(std::string_view, DaemonExitNotifier) override {
    return std::unexpected("adopting is not part of this test");
  }
};

// Answers identity queries from a table; everything else fails.
class FakeTransport final : public control::ControlTransport {
 public:
  Expected<std::unique_ptr<control::CycleConnection>, control::ControlError> shared_connection(
      std::string_view, Clock::Instant) override {
    return std::unexpected(control::ControlError::not_responding());
  }
  Expected<std::unique_ptr<control::CycleConnection>, control::ControlError> open_cycle_connection(
      std::string_view, Clock::Duration) override {
    return std::unexpected(control::ControlError::not_responding());
  }
  control::DaemonProbe query_daemon_identity(std::string_view instance, Clock::Duration) override {
    std::function<void(std::string_view)> during;
    {
      std::lock_guard lock(mutex);
      // Counted before the hook runs, so a query still held up in the hook is already included.
      ++queries;
      // Copied under the lock, so a test can replace the hook while a query is running the old
      // one.
      during = during_query;
    }
    // Without the lock, so that the queries of several meshes can be under way at once.
    if (during) during(instance);
    // The table is read only after the hook, so an answer the hook puts into `probes` is the one
    // this query returns. An instance without an answer counts as NotRunning.
    std::lock_guard lock(mutex);
    auto it = probes.find(std::string(instance));
    return it == probes.end() ? control::DaemonProbe{control::DaemonProbe::NotRunning{}} : it->second;
  }
  Expected<control::ControlReply, control::ControlError> control_request(std::string_view,
                                                                         const control::ControlRequest&,
                                                                         Clock::Duration) override {
    return std::unexpected(control::ControlError::not_responding());
  }
  // This is the system clock, while the model's context gets the fixture's ManualClock; moving
  // that one does not move this one.
  const Clock& clock() const override { return SystemClock::instance(); }

  // Guards the members below; hold it to change them while queries may run. It is recursive, so a
  // thread that holds it can still call the transport.
  std::recursive_mutex mutex;
  std::map<std::string, control::DaemonProbe> probes;
  std::function<void(std::string_view)> during_query;
  int queries = 0;
};

struct ModelFixture {
  corvanta::testing::TempDir dir;
  std::shared_ptr<FakePasswordCache> passwords = std::make_shared<FakePasswordCache>();
  // Answers that no daemon runs, unless a test puts its own in its place.
  std::shared_ptr<control::ControlTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path cache_root() const { return dir / "cache"; }

  // `adjust` may add the services a test needs to the context.
  AppModel make_model(const std::function<void(ModelContext&)>& adjust = {}) {
    // Models made by one fixture share its home, passwords, transport and clock, but each gets its
    // own launcher and exit preparation. A second call thus gives a new model over the same files.
    ModelContext context;
    context.home = home();
    context.cache_root = cache_root();
    context.user_name = "alice";
    context.default_device_name = "laptop";
    context.password_cache = passwords;
    context.control_transport = transport;
    context.daemon_launcher = std::make_shared<RefusingLauncher>();
    context.clock = clock;
    context.exit_preparation = std::make_shared<app::ExitPreparation>();
    // Runs after the defaults are set, so whatever a test assigns here replaces them.
    if (adjust) adjust(context);
    return new_app_model(std::move(context));
  }
};

// Counts notifications.
struct NotifyCounter {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  void install(AppModel& model) {
    // The notifier holds its own pointer to the count, so a call after this counter is gone still
    // has a valid target.
    model.set_change_notifier([calls = calls] { ++*calls; });
  }
  int count() const { return calls->load(); }
};

}  // namespace corvanta::app::testing

namespace corvanta::app::testing {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // Makes missing parent directories, so a test can write into a home that does not exist yet.
  std::filesystem::create_directories(path.parent_path());
  corvanta::testing::write_file(path, std::string(text));
}

// Builds one [[peer]] block; several can be joined for several meshes. An empty mesh_id leaves its
// line out, while an empty password is still written as "". Values go in unescaped, so they must
// not contain quotes or backslashes. `endpoints` is the inside of the array and brings its own
// quotes, as the default shows.
inline std::string peer_block(std::string_view name, std::string_view mesh_id, std::string_view password,
                              std::string_view endpoints = "\"corvanta://mesh-a\"") {
  std::string block = "[[peer]]\nname = \"" + std::string(name) + "\"\n";
  if (!mesh_id.empty()) block += "mesh_id = \"" + std::string(mesh_id) + "\"\n";
  block += "password = \"" + std::string(password) + "\"\n";
  block += "rendezvous_endpoints = [" + std::string(endpoints) + "]\n";
  return block;
}

}  // namespace corvanta::app::testing

