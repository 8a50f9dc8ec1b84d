/*
 * Turns the prepared start-up state into a running application, once. The order is renderer,
 * window shell, quit control, updater, menu, uninstall action, and last the repeating pump, whose
 * state holds on to most of these. The runtime slot begins empty and is shared by the shell, the
 * quit control and the uninstall sink, so these can be built before there is a workflow handle.
 */
#include "src/app/native/first_activation.hpp"

#include <gtk/gtk.h>

#include "host/renderer_choice.hpp"
#include "src/app/native/pump.hpp"
#include "src/app/native/uninstall_dialog.hpp"
#include "src/app/native/update_ui.hpp"
#include "src/app/native/window_shell.hpp"
#include "src/app/startup/run_gui.hpp"
#include "src/update/updater.hpp"

namespace corvanta::app::native {

namespace {

constexpr guint kPumpIntervalMs = 40;

void on_first_activate(GtkApplication* application, std::unique_ptr<startup::ActivationState> state,
                       unsigned* pump_source) {
  // Before any window is realized: every window draws with the one chosen.
  (void)vyx::host::choose_renderer(gdk_display_get_default());
  RuntimeSlot runtime = std::make_shared<std::optional<workflow::WorkflowHandle>>();
  auto weak_application = std::make_shared<WeakApplication>(application);
  std::shared_ptr<WindowShell> shell = build_main_window_host(runtime, weak_application);
  render_app_view(*shell, workflow::WorkflowProjection{});
  GtkWidget* window = build_main_window(application, *shell);
  auto intake = std::make_shared<StartupIntake>(StartupIntake{std::move(state->startup), shell});
  // The shell came first and the intake refers to it, so the handler gets its viewer here, before
  // the window is presented.
  shell->action_handler->viewer = intake->viewer;
  auto quit = std::make_shared<QuitControl>(QuitControl{runtime, weak_application, false, intake});

  startup::UpdaterSetup& setup = state->updater;
  auto updater = update::start_updater(state->update_store, std::move(setup.paths), std::move(setup.http),
                                       setup.trusted_keys);
  // A failed start still yields a controller, one given the error in place of an updater, so the
  // menu is built the same way.
  std::shared_ptr<update::UpdateController> controller =
      updater ? update::update_controller_new(std::move(*updater))
              : update::update_controller_new(nullptr, std::move(updater).error());
  AppMenu menu = install_app_menu(application, GTK_WINDOW(window), controller, ThemeMode::FollowMainWindow,
                                  [quit] { (void)request_quit(*quit); });
  add_header_button(shell->header, menu.button);
  std::shared_ptr<UninstallDialog> uninstall =
      install_uninstall_action(application, menu.ui, workflow_uninstall_sink(runtime));
  // The handler's data is a boxed shared pointer: the connection owns a share of the quit control
  // and frees it when the closure goes.
  g_signal_connect_data(window, "close-request", G_CALLBACK(on_close_request),
                        glib::box(quit), glib::destroy_boxed_closure_data<std::shared_ptr<QuitControl>>,
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(window));

  // `menu.ui` is moved no earlier than here because the uninstall action above still needs it. The
  // box belongs to the timeout, which frees it when the source is removed, as happens once the
  // pump returns false.
  gpointer pump = glib::box(PumpState{
      .startup = intake,
      .instance = std::move(state->instance),
      .instance_name = std::move(state->instance_name),
      .shell = shell,
      .quit = quit,
      .window = vyx::host::WeakWidget(window),
      .relaunch = state->relaunch,
      .update_ui = std::move(menu.ui),
      .update_controller = std::move(controller),
      .uninstall = std::move(uninstall),
      .source_id = pump_source,
  });
  *pump_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPumpIntervalMs,
      [](gpointer data) { return pump_app_events(glib::unbox<PumpState>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      pump, glib::destroy_boxed<PumpState>);
}

}  // namespace

void on_activate(GtkApplication* application, startup::GuiSession& session) {
  if (!session.pending) return;
  // Taking the state out leaves `pending` null, which is what turns later activations into no-ops.
  std::unique_ptr<startup::ActivationState> state = std::move(session.pending);
  gtk_window_set_default_icon_name(startup::kApplicationId);
  // The window is hidden, never destroyed, while a mesh runs: the
  // application stays until the quit sequence ends it.
  g_application_hold(G_APPLICATION(application));
  on_first_activate(application, std::move(state), &session.pump_source);
}

}  // namespace corvanta::app::native
