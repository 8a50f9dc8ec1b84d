/*
 * Builds the application model, publishes its snapshots and runs its change notifier. A commit
 * calls publish under the state lock, which swaps in a new snapshot if it differs from the old
 * one, and then notify once that lock is gone. Two thread-local variables keep per-thread facts:
 * whose notifier is running, which is used to refuse re-entry, and how many state locks are held.
 */
#include "core/app/app_model.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvanta::app {
namespace {

// The model whose change notifier this thread is running, if any.
thread_local const ModelShared* notifying = nullptr;
// A count, not a flag: when marks nest, ending the inner one must still leave the thread marked as
// holding a lock.
thread_local int state_locks_held = 0;

[[noreturn]] void abort_with(std::string_view message) {
  std::fprintf(stderr, "corvanta: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

void require(bool present, std::string_view service) {
  if (!present) abort_with("the application model was created without its " + std::string(service));
}

}  // namespace

bool state_lock_held_here() { return state_locks_held > 0; }
StateLockMark::StateLockMark() { ++state_locks_held; }
StateLockMark::~StateLockMark() { --state_locks_held; }

AppModel new_app_model(ModelContext context) {
  require(context.clock != nullptr, "clock");
  require(context.control_transport != nullptr, "control transport");
  require(context.daemon_launcher != nullptr, "daemon launcher");
  require(context.password_cache != nullptr, "password cache");
  // Publishing the snapshot of an empty state now means the slot holds an object from the start,
  // so publish and the readers may dereference it unchecked.
  auto shared = std::make_shared<ModelShared>();
  *shared->snapshot.lock() = std::make_shared<const ModelSnapshot>(snapshot_of(ModelState{}));
  return AppModel(std::make_shared<const ModelContext>(std::move(context)), std::move(shared));
}

void AppModel::set_change_notifier(ChangeNotifier notifier) {
  // Must come before the lock: notify holds this same mutex while the notifier runs, so a call
  // from inside it would wait on its own thread.
  refuse_inside_notifier("replaced the notifier");
  auto slot = shared_->notifier.lock("model notifier");
  *slot = std::move(notifier);
}

bool AppModel::publish(const ModelState& state) {
  auto next = std::make_shared<const ModelSnapshot>(snapshot_of(state));
  std::shared_ptr<const ModelSnapshot> replaced;  // released after the lock
  auto published = shared_->snapshot.lock("model snapshot");
  // Compares contents, not pointers. An equal snapshot leaves the old object in place, so holders
  // who compare pointers see no change.
  if (**published == *next) return false;
  replaced = std::exchange(*published, std::move(next));
  return true;
}

void AppModel::notify() {
  // Held during the call as well, so notifications from concurrent commits run one at a time and
  // replacing the notifier waits for a running one.
  auto slot = shared_->notifier.lock("model notifier");
  if (!*slot) return;
  // The outer value is kept because a notifier of model A may commit to model B; after B's
  // notifier returns, the mark names A again.
  const ModelShared* outer = std::exchange(notifying, shared_.get());
  (*slot)();
  notifying = outer;
}

void AppModel::refuse_inside_notifier(std::string_view what) const {
  if (notifying == shared_.get()) {
    abort_with("the model's change notifier " + std::string(what) + "; a notifier may only read the model");
  }
}

WeakAppModel AppModel::weak_model() const {
  WeakAppModel weak;
  weak.context_ = context_;
  weak.shared_ = shared_;
  return weak;
}

std::optional<AppModel> WeakAppModel::lock() const {
  auto context = context_.lock();
  auto shared = shared_.lock();
  if (!context || !shared) return std::nullopt;
  return AppModel(std::move(context), std::move(shared));
}

// The mutex covers just the pointer copy; the larger copy of the snapshot happens after it is
// released, while the temporary pointer keeps the object alive.
ModelSnapshot AppModel::published_snapshot() const { return *shared_snapshot(); }

std::shared_ptr<const ModelSnapshot> AppModel::shared_snapshot() const {
  return *shared_->snapshot.lock("model snapshot");
}

}  // namespace corvanta::app
