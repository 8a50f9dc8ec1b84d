#pragma once
// The 40 ms main-thread pump that carries the workflow's state into the
// window, and the quit sequence: the quit request, the window's close
// request and the 10-second backstop.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/gtk/weak_widget.hpp"
#include "src/app/native/uninstall_dialog.hpp"
#include "src/app/native/update_ui.hpp"
#include "src/app/native/viewer_slot.hpp"
#include "src/app/native/window_shell.hpp"
#include "src/app/startup/single_instance.hpp"
#include "src/app/startup/startup_worker.hpp"

namespace corvanta::app::native {

inline constexpr std::string_view kQuitBackstopLine = "Quit backstop reached; exiting.\n";
inline constexpr std::string_view kQuitDispatchLine =
    "Quit dispatch unavailable; waiting for native retirement or quit backstop.\n";
inline constexpr guint kQuitBackstopMs = 10000;

// The start-up worker's one result, taken by whichever comes first: the
// pump's tick or the window's close request.
struct StartupIntake {
  workflow::Receiver<startup::StartupResult> results;
  std::shared_ptr<WindowShell> shell;
  // The viewer engine, started by the pump from the result's services.
  std::shared_ptr<ViewerSlot> viewer = std::make_shared<ViewerSlot>();
};

// Takes the result once it has come: the workflow goes into the shell's
// runtime slot and the viewer's services into the viewer slot; a failure
// shows in the window and the process goes on.
void take_startup_result(StartupIntake& intake);

// What quitting needs, shared by the pump, the quit action and the window's
// close request.
struct QuitControl {
  RuntimeSlot runtime;
  std::shared_ptr<WeakApplication> application;
  bool quitting = false;
  // What a close request takes before it decides; none where nothing starts.
  std::shared_ptr<StartupIntake> startup;
  // The armed backstop's source, 0 when none; removed once the exit
  // finishes in time, so it never fires into a later run in the process.
  std::shared_ptr<guint> backstop = std::make_shared<guint>(0);
};

// True when quitting has begun (now or before), false when refused.
bool request_quit(QuitControl& control);

// Always true: GTK never destroys the window. Hides the window while a
// daemon this application started runs, as the published projection says;
// quits otherwise.
gboolean on_close_request(GtkWindow* window, gpointer quit_control);

struct PumpState {
  std::optional<uint64_t> last_rendered;
  std::shared_ptr<StartupIntake> startup;
  std::unique_ptr<startup::SingleInstance> instance;
  std::optional<workflow::WorkflowProjection> stored;
  std::optional<std::string> instance_name;
  std::shared_ptr<WindowShell> shell;
  std::shared_ptr<QuitControl> quit;
  vyx::host::WeakWidget window;
  std::shared_ptr<std::atomic<bool>> relaunch;
  // The application menu's record and the updater's controller, whose
  // relaunch request after an installation the pump turns into a quit.
  std::shared_ptr<UpdateUi> update_ui;
  std::shared_ptr<update::UpdateController> update_controller;
  // The uninstall window's record, rendered from the stored projection.
  std::shared_ptr<UninstallDialog> uninstall;
  bool relaunch_wanted = false;
  // An updater quit that waits for a running uninstall step.
  bool quit_pending = false;
  // Cleared when the pump removes its own source.
  unsigned* source_id = nullptr;
  std::thread::id main_thread = std::this_thread::get_id();
};

// One tick, on the main thread: a fixed list of steps (start-up, viewer
// slot, projection, viewer pass, activation, updater quit, then, once a
// projection is known, hide on close, quit, named mesh, render), each asking
// its own owner whether anything changed since it last looked. False
// removes the timer. A tick with nothing new renders nothing.
bool pump_app_events(PumpState& state);

}  // namespace corvanta::app::native
