#pragma once
// The handle every caller holds on the application model. Each mutating
// operation changes the state, snapshots it under the same lock, compares the
// snapshot with the published one and, only after both locks are released,
// calls the change notifier when something visible changed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/app/channel.hpp"
#include "core/app/daemon_launcher.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/app/members/membership_notification.hpp"
#include "core/app/model_state.hpp"
#include "core/app/platform_adapters.hpp"
#include "core/app/tun_handoff.hpp"
#include "core/base/clock.hpp"
#include "core/base/sync.hpp"
#include "core/config/password_cache.hpp"
#include "core/control/control_transport.hpp"

namespace corvanta::app {

inline constexpr std::string_view kRootRefusal = "Run Corvanta as your desktop user. The app never runs a root daemon.";

// Monotonic time and sleeping, injectable so tests need not wait; shared
// with the daemon links.
using ModelClock = Clock;

struct ModelContext {
  std::filesystem::path home;
  std::filesystem::path cache_root;
  std::string user_name;
  std::string default_device_name;
  std::optional<std::string> root_refusal;
  std::shared_ptr<PasswordCache> password_cache;
  std::shared_ptr<DaemonLauncher> daemon_launcher;
  std::shared_ptr<control::ControlTransport> control_transport;
  std::shared_ptr<PlatformActionAdapter> action_adapter;
  std::shared_ptr<EndpointProbe> endpoint_probe;
  std::shared_ptr<MembershipNotificationSink> membership_sink;
  std::shared_ptr<TunHandoffAdapter> tun_handoff;
  std::shared_ptr<PrivilegedSetupAdapter> privileged_setup;  // held for the helper and Remote Desktop flows
  PeerNameSourceFactory peer_name_sources;  // may be empty: no names beyond the daemon's
  std::shared_ptr<ModelClock> clock;
  std::shared_ptr<app::ExitPreparation> exit_preparation;
};

// Called after a commit that changed the published snapshot, with no model
// lock held, on the committing thread. It may read the model (`read`,
// `published_snapshot`, the queries) and hand work to another thread; it
// must not change the model or replace the notifier: either would re-enter
// the notification it runs in, and the model aborts with a message.
using ChangeNotifier = std::function<void()>;

struct ModelShared {
  Mutex<ModelState> state;
  // Replaced, never changed: holders of an older one keep it as it was.
  Mutex<std::shared_ptr<const ModelSnapshot>> snapshot;
  Mutex<ChangeNotifier> notifier;
};

class AppModel;

// True while the calling thread holds a model's state lock. Outside services
// (daemon, disk, secret store, clock) are never called then; tests check it.
bool state_lock_held_here();

// Marks the calling thread as holding a state lock for its lifetime.
class StateLockMark {
 public:
  StateLockMark();
  ~StateLockMark();
  StateLockMark(const StateLockMark&) = delete;
  StateLockMark& operator=(const StateLockMark&) = delete;
};

// A reference that does not keep the model alive: what a daemon link's exit
// notification holds, so that a link never keeps its own model.
class WeakAppModel {
 public:
  // The model, or none once every AppModel handle is gone.
  std::optional<AppModel> lock() const;

 private:
  friend class AppModel;
  std::weak_ptr<const ModelContext> context_;
  std::weak_ptr<ModelShared> shared_;
};

class AppModel {
 public:
  const ModelContext& context() const { return *context_; }

  void set_change_notifier(ChangeNotifier notifier);

  ModelSnapshot published_snapshot() const;
  // The published snapshot itself, without copying it; a new one is a new
  // object, so comparing pointers tells whether anything visible changed.
  std::shared_ptr<const ModelSnapshot> shared_snapshot() const;
  WeakAppModel weak_model() const;

 private:
  friend AppModel new_app_model(ModelContext context);
  friend class WeakAppModel;
  // The state lock is the model's own: its operations reach it through
  // ModelAccess (model_access.hpp), a mesh operation through its token check.
  friend struct ModelAccess;
  friend class MeshOperation;

  // Runs `mutate` on the state and commits: the one way state changes.
  template <typename F>
  auto update(F&& mutate) -> std::invoke_result_t<F, ModelState&> {
    using Result = std::invoke_result_t<F, ModelState&>;
    refuse_inside_notifier("changed the model");
    bool changed = false;
    if constexpr (std::is_void_v<Result>) {
      {
        auto state = shared_->state.lock("model state");
        StateLockMark held;
        mutate(*state);
        changed = publish(*state);
      }
      if (changed) notify();
    } else {
      std::optional<Result> result;
      {
        auto state = shared_->state.lock("model state");
        StateLockMark held;
        result.emplace(mutate(*state));
        changed = publish(*state);
      }
      if (changed) notify();
      return std::move(*result);
    }
  }

  // Runs `query` on the state without committing.
  template <typename F>
  auto read(F&& query) const -> std::invoke_result_t<F, const ModelState&> {
    auto state = shared_->state.lock("model state");
    StateLockMark held;
    return query(static_cast<const ModelState&>(*state));
  }

  AppModel(std::shared_ptr<const ModelContext> context, std::shared_ptr<ModelShared> shared)
      : context_(std::move(context)), shared_(std::move(shared)) {}

  // With the state lock held: snapshot, compare, publish; true when it differed.
  bool publish(const ModelState& state);
  void notify();
  // Aborts when the calling thread is inside this model's change notifier.
  void refuse_inside_notifier(std::string_view what) const;

  std::shared_ptr<const ModelContext> context_;
  std::shared_ptr<ModelShared> shared_;
};

// The services a model cannot work without; creating a model without one of
// them is a programming error and aborts with a message naming it.
AppModel new_app_model(ModelContext context);

}  // namespace corvanta::app
