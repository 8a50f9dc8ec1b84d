#pragma once
// The GUI start: checks, one instance per user, the start-up worker, the GTK
// application on the main thread and, when asked, a fresh copy of the program
// after it has quit.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/expected.hpp"
#include "src/app/startup/activation_state.hpp"
#include "src/app/startup/app_error.hpp"

namespace corvanta::app::startup {

inline constexpr const char* kApplicationId = "com.corvanta.linux";
inline constexpr std::string_view kAlreadyRunning = "Corvanta is already running; activated its window.";
inline constexpr std::string_view kRuntimeDirRequired =
    "A private XDG runtime directory is required for single-instance activation.";

// The updater of a run that is not the installation's own (the update demo's
// feed, key and store). The application itself never takes one: its updater
// follows the installation and the build.
struct UpdaterOverride {
  UpdaterSetup setup;
  std::filesystem::path store;
};

// `process_args` are the arguments the process was started with, less the
// program name; a relaunch passes them on unchanged. `on_activate` handles
// the GTK application's "activate". Returns once the GTK application has
// finished, or at once when another instance was activated.
Expected<void, AppError> run_gui(const std::optional<std::string>& instance,
                                 const std::vector<std::string>& process_args, ActivateHandler on_activate,
                                 std::optional<UpdaterOverride> updater = std::nullopt);

}  // namespace corvanta::app::startup
