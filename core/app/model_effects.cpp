/*
 * Queues the file writes that go with model updates and later runs them. A helper, called with the
 * state lock held, changes the entry at once and captures copies of what its write needs. The
 * caller runs the queue after releasing the lock, and a failure returns to the model through a
 * second, short update.
 */
#include "core/app/model_effects.hpp"

#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/model_access.hpp"
#include "core/base/log.hpp"
#include "core/config/mesh_cache.hpp"

namespace corvanta::app {

void Effects::run(AppModel& model, std::string_view mesh_id) {
  std::optional<std::string> failure;
  for (Effect& effect : effects_) {
    if (auto done = effect.run(); !done) failure = effect.failure_prefix + done.error().text();
  }
  effects_.clear();
  if (!failure) return;
  update_state(model, [&](ModelState& state) {
    // The mesh can have been removed since its effects were queued; the text is then dropped.
    if (MeshEntry* entry = state.find(mesh_id)) entry->notice = std::move(*failure);
  });
}

void log_first_join_failure(std::string_view what, const IoResult<void>& result) {
  if (!result) logging::warn(std::string(what) + ": " + result.error().text());
}

void record_stop_intent(Effects& effects, MeshEntry& entry, bool stopped) {
  entry.runtime.stopped_by_user = stopped;
  effects.add([cache = entry.paths.cache, stopped] { return config::set_stopped_by_user(cache, stopped); },
              stopped ? kStopIntentNotPreserved : kStopIntentNotCleared);
}

void record_launched_settings(Effects& effects, MeshEntry& entry, std::string fingerprint) {
  // Copied, not moved: the effect below takes the string itself.
  entry.runtime.launched_fingerprint = fingerprint;
  effects.add([cache = entry.paths.cache, fingerprint = std::move(fingerprint)] { return config::write_launched_snapshot(cache, fingerprint); },
              kLaunchedSettingsNotRecorded);
}

void forget_launched_settings(Effects& effects, MeshEntry& entry) {
  entry.runtime.launched_fingerprint.reset();
  // This effect reports success, so its empty prefix never reaches a notice.
  effects.add(
      [cache = entry.paths.cache]() -> IoResult<void> {
        config::remove_launched_snapshot(cache);
        return {};
      },
      "");
}

}  // namespace corvanta::app
