#pragma once
// The user's own lifecycle commands for one mesh, run on the workflow
// thread: Start brings the daemon up with the settings as edited, Stop brings
// it down and remembers that the user wants it stopped (the StoppedByUser
// marker survives a restart of the application), Cancel interrupts whatever
// operation runs on the mesh. The outcome of each is left in the model.

#include <string_view>

#include "core/app/app_model.hpp"

namespace corvanta::app {

inline constexpr std::string_view kStarting = "Starting…";
inline constexpr std::string_view kStopping = "Stopping…";
inline constexpr std::string_view kCancelling = "Cancelling…";
inline constexpr std::string_view kStopIntentNotPreserved = "Could not preserve Stop intent: ";

void start_mesh(AppModel& model, std::string_view mesh_id);
void stop_mesh(AppModel& model, std::string_view mesh_id);
// Makes the mesh's tokens stale and signals the cancellation handles; it
// never waits for the cancelled work, which ends itself.
void cancel_mesh_operation(AppModel& model, std::string_view mesh_id);

}  // namespace corvanta::app
