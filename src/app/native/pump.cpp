#include "src/app/native/pump.hpp"

#include <unistd.h>

#include "core/base/error.hpp"

namespace corvanta::app::native {

namespace {

constexpr uint8_t kReady = 1;
constexpr uint8_t kExitFinished = 3;

void quit_application(const WeakApplication& weak) {
  if (glib::ObjectPtr<GtkApplication> application = weak.get()) g_application_quit(G_APPLICATION(application.get()));
}

void arm_quit_backstop(std::shared_ptr<WeakApplication> application) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kQuitBackstopMs,
      [](gpointer data) {
        glib::ObjectPtr<GtkApplication> app = static_cast<std::shared_ptr<WeakApplication>*>(data)->get()->get();
        if (app) {
          (void)write_all(STDERR_FILENO, kQuitBackstopLine);
          g_application_quit(G_APPLICATION(app.get()));
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<WeakApplication>(std::move(application)),
      [](gpointer data) { delete static_cast<std::shared_ptr<WeakApplication>*>(data); });
}

void present_window(const vyx::host::WeakWidget& weak) {
  if (glib::ObjectPtr<GtkWidget> window = weak.get()) gtk_window_present(GTK_WINDOW(window.get()));
}

// The updater's restart after an installation: a finished uninstall drops
// it, a running one makes it wait, otherwise it quits for a relaunch.
void take_updater_quit(PumpState& state, const std::optional<workflow::WorkflowHandle>& handle) {
  if (state.update_controller && state.update_controller->take_relaunch_request()) state.quit_pending = true;
  if (handle) {
    if (handle->shared->uninstall_ended.load()) {
      state.quit_pending = false;
      return;
    }
    if (handle->shared->lifecycle.load() == static_cast<uint8_t>(workflow::Lifecycle::Uninstalling)) return;
  }
  if (!state.quit_pending) return;
  const bool quitting = request_quit(*state.quit);
  state.quit_pending = !quitting;
  if (quitting) {
    state.relaunch_wanted = true;
    state.relaunch->store(true);
  }
}

// The uninstall window follows the stored projection's uninstall state.
void show_uninstall_state(PumpState& state) {
  if (!state.uninstall) return;
  const update::UninstallState* view = nullptr;
  if (state.stored && state.stored->uninstall) view = &state.stored->uninstall->state;
  uninstall_dialog(*state.uninstall, view);
}

}  // namespace

bool request_quit(QuitControl& control) {
  if (control.quitting) return true;
  const std::optional<workflow::WorkflowHandle> handle = *control.runtime;
  if (handle) {
    switch (workflow::begin_exit(*handle)) {
      case workflow::BeginExitResult::Uninstalling:
        // The uninstall window shows why quitting waits.
        if (glib::ObjectPtr<GtkApplication> app = control.application->get();
            app && g_action_group_has_action(G_ACTION_GROUP(app.get()), "uninstall")) {
          g_action_group_activate_action(G_ACTION_GROUP(app.get()), "uninstall", nullptr);
        }
        return false;
      case workflow::BeginExitResult::WorkflowGone:
        (void)write_all(STDERR_FILENO, kQuitDispatchLine);
        break;
      case workflow::BeginExitResult::Begun:
        break;
    }
  }
  control.quitting = true;
  if (handle) {
    arm_quit_backstop(control.application);
  } else {
    quit_application(*control.application);
  }
  return true;
}

gboolean on_close_request(GtkWindow* window, gpointer data) {
  auto& control = *static_cast<std::shared_ptr<QuitControl>*>(data)->get();
  const std::optional<workflow::WorkflowHandle> handle = *control.runtime;
  if (handle && workflow::any_owned_daemon_running(*handle)) {
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    (void)workflow::submit_workflow_command(*handle, workflow::command::WindowHidden{});
    return TRUE;
  }
  if (request_quit(control)) gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  return TRUE;
}

bool pump_app_events(PumpState& state) {
  if (std::this_thread::get_id() != state.main_thread) {
    g_error("Value accessed from different thread than where it was created");
  }
  std::optional<workflow::WorkflowHandle>& runtime = *state.shell->runtime;
  if (!runtime) {
    if (std::optional<startup::StartupResult> result = state.startup.try_receive()) {
      if (*result) {
        runtime = std::move(**result);
      } else {
        workflow::WorkflowProjection failed;
        failed.startup_failure = result->error();
        render_app_view(*state.shell, failed);
      }
    }
  }
  const std::optional<workflow::WorkflowHandle> handle = runtime;

  if (handle) {
    std::optional<uint64_t> known;
    if (state.stored) known = state.stored->sequence;
    if (auto newer = workflow::current_projection(*handle, known)) state.stored = std::move(*newer);
  }
  if (state.stored && handle) handle_native_event(*handle);

  if (state.instance->take_activation()) {
    if (state.quit->quitting || (state.stored && state.stored->lifecycle > kReady)) {
      // The second launch gets its window from the relaunched process.
      state.relaunch_wanted = true;
    } else {
      if (handle) (void)workflow::submit_workflow_command(*handle, workflow::command::WindowShown{});
      present_window(state.window);
    }
  }

  take_updater_quit(state, handle);
  show_uninstall_state(state);

  if (!state.stored) return true;
  if (state.stored->lifecycle == kExitFinished) {
    state.relaunch->store(state.relaunch_wanted);
    quit_application(*state.quit->application);
    if (state.source_id) *state.source_id = 0;
    return false;
  }
  if (state.stored->lifecycle == kReady && state.instance_name && handle) {
    (void)workflow::submit_workflow_command(*handle, workflow::command::SelectMesh{*std::exchange(state.instance_name, std::nullopt)});
  }
  if (state.last_rendered != state.stored->sequence) {
    state.last_rendered = state.stored->sequence;
    render_app_view(*state.shell, *state.stored);
  }
  return true;
}

}  // namespace corvanta::app::native
