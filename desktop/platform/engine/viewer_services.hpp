#pragma once
// The viewer's services that need no GTK, started on the application's
// start-up worker: the preferences worker and the logind sleep watch. The
// main thread later builds the viewer engine around them.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/io_error.hpp"
#include "desktop/platform/preferences/preference_worker.hpp"
#include "desktop/platform/session/session_sleep.hpp"

namespace corvanta::viewer {

// Where the viewer keeps its files: the preferences under the cache
// directory; the detailed-meter marker in the state directory, where the
// About window writes it.
struct ViewerStartPaths {
  std::filesystem::path cache;
  std::filesystem::path state;
};

struct ViewerServices {
  ViewerStartPaths paths;
  std::filesystem::path cache;
  std::optional<PreferenceWorker> preferences;
  std::shared_ptr<SleepState> sleep = std::make_shared<SleepState>();
  // The watcher runs until the system bus closes its connection, so it is
  // never joined; this says whether it started.
  bool sleep_watched = false;
};

// Stores whether the detailed meter is unlocked unless that was stored
// already in this process (the first stored value stays). Never fails.
void load_meter_unlock_for_viewer(const std::filesystem::path& state_dir);

// Fails only when the preferences worker cannot start; without logind the
// sleep state reads "no sleep signals" (3) from the start.
IoResult<ViewerServices> start_sleep_watch(const ViewerStartPaths& paths);

}  // namespace corvanta::viewer
