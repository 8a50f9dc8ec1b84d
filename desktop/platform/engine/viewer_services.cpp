/*
 * Starts the services in order: the meter unlock is settled, then the preferences worker starts,
 * then the sleep watch. Only a failed preferences worker ends the start with an error.
 */
#include "desktop/platform/engine/viewer_services.hpp"

#include "core/config/meter_unlock.hpp"
#include "desktop/platform/session/sleep_watch.hpp"

namespace corvanta::viewer {

void load_meter_unlock_for_viewer(const std::filesystem::path& state_dir) {
  // A later start in the same process returns here without reading the state directory again.
  if (config::installed_meter_unlock()) return;
  config::install_meter_unlock(config::load_meter_unlock(state_dir));
}

IoResult<ViewerServices> start_sleep_watch(const ViewerStartPaths& paths) {
  load_meter_unlock_for_viewer(paths.state);
  ViewerServices services;
  services.paths = paths;
  services.cache = paths.cache;
  auto preferences = spawn_preferences_worker(services.cache);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  services.preferences.emplace(std::move(*preferences));
  auto watcher = watch_prepare_for_sleep(services.sleep);
  if (watcher) {
    services.sleep_watched = true;
    // It ends by itself when the bus closes; nobody waits for it.
    watcher->detach();
  } else {
    // A missing watcher is no error: the services are still returned, with sleep_watched left
    // false.
    set_session_state(*services.sleep, kSleepUnavailable);
  }
  return services;
}

}  // namespace corvanta::viewer
