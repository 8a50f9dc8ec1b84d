#pragma once
// The state lock of the application model, for the model's own operations
// and their tests only. Later layers change the model through its operations
// and see it through the published snapshot and the queries: the state lock
// held by a page or a workflow step is how a window freezes on a slow disk.

#if !defined(CORVANTA_MODEL_INTERNALS)
#error "core/app/model_access.hpp is the model's own: use the model's operations, queries and snapshot"
#endif

#include <utility>

#include "core/app/app_model.hpp"

namespace corvanta::app {

struct ModelAccess {
  template <typename F>
  static decltype(auto) update(AppModel& model, F&& mutate) {
    return model.update(std::forward<F>(mutate));
  }
  template <typename F>
  static decltype(auto) read(const AppModel& model, F&& query) {
    return model.read(std::forward<F>(query));
  }
};

// Runs `mutate` on the state under the state lock and commits: the one way
// state changes. It must not call outside services (daemon, disk, secret store).
template <typename F>
decltype(auto) update_state(AppModel& model, F&& mutate) {
  return ModelAccess::update(model, std::forward<F>(mutate));
}

// Runs `query` on the state under the state lock without committing.
template <typename F>
decltype(auto) read_state(const AppModel& model, F&& query) {
  return ModelAccess::read(model, std::forward<F>(query));
}

}  // namespace corvanta::app
