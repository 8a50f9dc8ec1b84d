#pragma once
// What the first activation of the GTK application takes over from the GUI
// start.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/app/startup/single_instance.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "src/update/updater.hpp"

typedef struct _GtkApplication GtkApplication;

namespace corvanta::app::startup {

// How the first activation builds the updater. The GUI start gives the
// production values; tests point them at a marker, a key and a server of
// their own.
struct UpdaterSetup {
  update::UpdaterPaths paths;
  update::HttpClientOptions http;
  std::string trusted_keys;
};

struct ActivationState {
  std::filesystem::path update_store;
  UpdaterSetup updater;
  std::unique_ptr<SingleInstance> instance;
  workflow::Receiver<StartupResult> startup;
  std::optional<std::string> instance_name;
  std::shared_ptr<std::atomic<bool>> relaunch;
};

// The GUI start's side of the GTK application: the state the first
// activation consumes, and the main-thread source that the activation arms,
// removed after the application's run.
struct GuiSession {
  std::unique_ptr<ActivationState> pending;
  unsigned pump_source = 0;
};

// The "activate" handler: the window shell's, handed in by the program.
using ActivateHandler = void (*)(GtkApplication* application, GuiSession& session);

}  // namespace corvanta::app::startup
