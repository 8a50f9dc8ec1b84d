#include <gtk/gtk.h>

#include <optional>

#include "core/base/log.hpp"
#include "src/app/startup/activation_state.hpp"

namespace corvanta::app::startup {

namespace {

constexpr guint kPumpIntervalMs = 40;

// Until the main window exists, the application stays up without one: the
// main thread takes activations and keeps the workflow the start-up worker
// delivers.
struct Pump {
  std::unique_ptr<ActivationState> state;
  std::optional<workflow::WorkflowHandle> workflow;
  bool startup_taken = false;
};

gboolean pump_tick(gpointer data) {
  auto* pump = static_cast<Pump*>(data);
  // With no window to present, an activation only needs taking so the next
  // launch is answered.
  (void)pump->state->instance->take_activation();
  if (!pump->startup_taken) {
    if (auto result = pump->state->startup.try_receive()) {
      pump->startup_taken = true;
      if (*result) {
        pump->workflow = std::move(**result);
      } else {
        logging::warn(result->error());
      }
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void on_activate(GtkApplication* application, GuiSession& session) {
  if (!session.pending) return;
  g_application_hold(G_APPLICATION(application));
  auto* pump = new Pump{std::move(session.pending), std::nullopt, false};
  session.pump_source = g_timeout_add_full(G_PRIORITY_DEFAULT, kPumpIntervalMs, pump_tick, pump,
                                           [](gpointer data) { delete static_cast<Pump*>(data); });
}

}  // namespace corvanta::app::startup
