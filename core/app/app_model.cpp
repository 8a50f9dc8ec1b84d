#include "core/app/app_model.hpp"

namespace corvanta::app {

AppModel new_app_model(ModelContext context) {
  auto shared = std::make_shared<ModelShared>();
  *shared->snapshot.lock() = daemon_snapshot(ModelState{});
  return AppModel(std::make_shared<const ModelContext>(std::move(context)), std::move(shared));
}

void AppModel::set_change_notifier(ChangeNotifier notifier) {
  auto slot = shared_->notifier.lock("model notifier");
  *slot = std::move(notifier);
}

bool AppModel::publish(const ModelState& state) {
  ModelSnapshot next = daemon_snapshot(state);
  auto published = shared_->snapshot.lock("model snapshot");
  bool changed = !(*published == next);
  *published = std::move(next);
  return changed;
}

void AppModel::notify() {
  auto slot = shared_->notifier.lock("model notifier");
  if (*slot) (*slot)();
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

ModelSnapshot AppModel::published_snapshot() const {
  auto published = shared_->snapshot.lock("model snapshot");
  return *published;
}

}  // namespace corvanta::app
