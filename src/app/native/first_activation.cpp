#include "src/app/native/first_activation.hpp"

#include <gtk/gtk.h>

#include "src/app/native/chrome.hpp"
#include "src/app/native/pump.hpp"
#include "src/app/native/window_shell.hpp"

namespace corvanta::app::native {

namespace {

constexpr guint kPumpIntervalMs = 40;
constexpr const char* kIconName = "com.corvanta.linux";

void on_quit_activated(GSimpleAction*, GVariant*, gpointer data) {
  (void)request_quit(**static_cast<std::shared_ptr<QuitControl>*>(data));
}

void on_menu_clicked(GtkButton*, gpointer popover) { gtk_popover_popup(GTK_POPOVER(popover)); }

// The popover is parented to the button by hand, so it leaves with it.
void on_menu_button_destroy(GtkWidget*, gpointer popover) { gtk_widget_unparent(GTK_WIDGET(popover)); }

void on_first_activate(GtkApplication* application, std::unique_ptr<startup::ActivationState> state,
                       unsigned* pump_source) {
  RuntimeSlot runtime = std::make_shared<std::optional<workflow::WorkflowHandle>>();
  auto weak_application = std::make_shared<WeakApplication>(application);
  std::shared_ptr<WindowShell> shell = build_main_window_host(runtime, weak_application);
  render_app_view(*shell, workflow::WorkflowProjection{});
  GtkWidget* window = build_main_window(application, *shell);
  auto intake = std::make_shared<StartupIntake>(StartupIntake{std::move(state->startup), shell});
  auto quit = std::make_shared<QuitControl>(QuitControl{runtime, weak_application, false, intake});
  add_header_button(shell->header, install_app_menu(application, quit));
  g_signal_connect_data(window, "close-request", G_CALLBACK(on_close_request),
                        new std::shared_ptr<QuitControl>(quit),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<QuitControl>*>(data); },
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(window));

  auto* pump = new PumpState{
      .startup = intake,
      .instance = std::move(state->instance),
      .instance_name = std::move(state->instance_name),
      .shell = shell,
      .quit = quit,
      .window = vyx::host::WeakWidget(window),
      .relaunch = state->relaunch,
      .source_id = pump_source,
  };
  *pump_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPumpIntervalMs,
      [](gpointer data) { return pump_app_events(*static_cast<PumpState*>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      pump, [](gpointer data) { delete static_cast<PumpState*>(data); });
}

}  // namespace

GtkWidget* install_app_menu(GtkApplication* application, std::shared_ptr<QuitControl> quit) {
  GSimpleAction* action = g_simple_action_new("quit", nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_quit_activated), new std::shared_ptr<QuitControl>(quit),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<QuitControl>*>(data); },
                        GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);
  const char* accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(application, "app.quit", accels);

  GMenu* menu = g_menu_new();
  g_menu_append(menu, "Quit Corvanta", "app.quit");
  GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(menu));
  g_object_unref(menu);
  GtkWidget* button = menu_button("Main Menu");
  gtk_widget_set_parent(popover, button);
  g_signal_connect(button, "clicked", G_CALLBACK(on_menu_clicked), popover);
  g_signal_connect(button, "destroy", G_CALLBACK(on_menu_button_destroy), popover);
  return button;
}

void on_activate(GtkApplication* application, startup::GuiSession& session) {
  if (!session.pending) return;
  std::unique_ptr<startup::ActivationState> state = std::move(session.pending);
  gtk_window_set_default_icon_name(kIconName);
  // The window is hidden, never destroyed, while a mesh runs: the
  // application stays until the quit sequence ends it.
  g_application_hold(G_APPLICATION(application));
  on_first_activate(application, std::move(state), &session.pump_source);
}

}  // namespace corvanta::app::native
