#pragma once
// The two ends of a mesh daemon's life that no user Stop asked for: the
// daemon this application started exits on its own, and the application
// quits. Quitting makes every operation stale, asks the daemons this
// application started to shut down and kills those still running at the
// deadline; a daemon it only attached to is never signalled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/daemon_launcher.hpp"

namespace corvanta::app {

inline constexpr std::string_view kDaemonStoppedUnexpectedly = "The mesh daemon stopped unexpectedly.";

// "The mesh daemon stopped unexpectedly", with its exit status or the signal
// that ended it when known.
std::string daemon_exit_text(const std::optional<DaemonEnd>& end);

// What a mesh's daemon link calls when the daemon it started ends; it does
// nothing once the model is gone.
DaemonExitNotifier mesh_exit_notification(WeakAppModel model, std::string mesh_id);

// Runs on the launcher's watcher thread. A daemon that ran long enough is
// left to the control cycle's automatic restart, shown as connecting; any
// other shows Failed with how it ended and its last lines.
void handle_daemon_exit(AppModel& model, std::string_view mesh_id, uint32_t launch_id);

// Only the first call does anything.
void begin_quit(AppModel& model);

// Returns once every daemon this application started has ended, or at one
// second before `deadline` after killing the rest.
void shutdown_meshes(AppModel& model, Clock::Instant deadline);

}  // namespace corvanta::app
