#include "src/app/native/pump.hpp"

#include <unistd.h>

#include "core/base/error.hpp"

namespace corvanta::app::native {

namespace {

void quit_application(const WeakApplication& weak) {
  if (glib::ObjectPtr<GtkApplication> application = weak.get()) g_application_quit(G_APPLICATION(application.get()));
}

// What the backstop's source holds: the application to quit, and the
// record of the source it clears when it fires.
struct Backstop {
  std::shared_ptr<WeakApplication> application;
  std::shared_ptr<guint> source;
  std::shared_ptr<ViewerSlot> viewer;
};

void arm_quit_backstop(QuitControl& control) {
  *control.backstop = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kQuitBackstopMs,
      [](gpointer data) {
        Backstop* backstop = &glib::unbox<Backstop>(data);
        *backstop->source = 0;
        // A failure of the viewer's exit that arrived meanwhile is printed.
        if (backstop->viewer) (void)poll_viewer_slot_exit(*backstop->viewer);
        glib::ObjectPtr<GtkApplication> app = backstop->application->get();
        if (app) {
          write_stderr(kQuitBackstopLine);
          g_application_quit(G_APPLICATION(app.get()));
        }
        return G_SOURCE_REMOVE;
      },
      glib::box(Backstop{control.application, control.backstop, control.startup ? control.startup->viewer : nullptr}),
      glib::destroy_boxed<Backstop>);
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
    if (workflow::uninstall_running(*handle)) return;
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

void take_startup_result(StartupIntake& intake) {
  std::optional<workflow::WorkflowHandle>& runtime = *intake.shell->runtime;
  if (runtime) return;
  std::optional<startup::StartupResult> result = intake.results.try_receive();
  if (!result) return;
  if (*result) {
    runtime = std::move((*result)->workflow);
    intake.viewer->pending = std::move((*result)->viewer);
  } else {
    workflow::WorkflowProjection failed;
    failed.startup_failure = result->error();
    render_app_view(*intake.shell, failed);
  }
}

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
        write_stderr(kQuitDispatchLine);
        break;
      case workflow::BeginExitResult::Begun:
        break;
    }
  }
  control.quitting = true;
  // The viewer retires first, off the main thread; the workflow's exit waits for it.
  if (control.startup) begin_viewer_slot_exit(*control.startup->viewer);
  if (handle) {
    arm_quit_backstop(control);
  } else {
    quit_application(*control.application);
  }
  return true;
}

gboolean on_close_request(GtkWindow* window, gpointer data) {
  auto& control = *static_cast<std::shared_ptr<QuitControl>*>(data)->get();
  // A close before the pump's first tick still finds the workflow.
  if (control.startup) take_startup_result(*control.startup);
  const std::optional<workflow::WorkflowHandle> handle = *control.runtime;
  const std::optional<workflow::WorkflowProjection> published =
      handle ? workflow::current_projection(*handle, std::nullopt) : std::nullopt;
  if (published && published->owned_daemon_running) {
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
  if (state.startup) take_startup_result(*state.startup);
  // Only the start-up result fills the slot, and that was taken above.
  const std::optional<workflow::WorkflowHandle>& handle = *state.shell->runtime;
  if (state.startup) {
    ViewerSlot& viewer = *state.startup->viewer;
    if (handle && viewer.pending) start_viewer_slot(viewer, *handle);
    if (state.quit->quitting) begin_viewer_slot_exit(viewer);
    (void)poll_viewer_slot_exit(viewer);
  }

  bool taken = false;
  if (handle) {
    std::optional<uint64_t> known;
    if (state.stored) known = state.stored->sequence;
    if (auto newer = workflow::current_projection(*handle, known)) {
      state.stored = std::move(*newer);
      taken = true;
    }
  }
  if (handle && !state.quit->quitting) {
    handle_native_event(*handle, state.startup ? state.startup->viewer.get() : nullptr, state.shell->application);
  }

  if (state.instance->take_activation()) {
    if (state.quit->quitting || (state.stored && state.stored->lifecycle > workflow::Lifecycle::Ready)) {
      // The second launch gets its window from the relaunched process.
      state.relaunch_wanted = true;
    } else {
      if (handle) (void)workflow::submit_workflow_command(*handle, workflow::command::WindowShown{});
      present_window(state.window);
    }
  }

  take_updater_quit(state, handle);

  if (!state.stored) return true;
  if (taken) {
    if (glib::ObjectPtr<GtkWidget> window = state.window.get()) {
      gtk_window_set_hide_on_close(GTK_WINDOW(window.get()), state.stored->owned_daemon_running);
    }
  }
  if (state.stored->lifecycle == workflow::Lifecycle::Ended) {
    // The exit finished in time: the backstop has nothing left to stop.
    if (const guint backstop = std::exchange(*state.quit->backstop, 0)) g_source_remove(backstop);
    state.relaunch->store(state.relaunch_wanted);
    quit_application(*state.quit->application);
    if (state.source_id) *state.source_id = 0;
    return false;
  }
  if (state.stored->lifecycle == workflow::Lifecycle::Ready && state.instance_name && handle) {
    (void)workflow::submit_workflow_command(*handle, workflow::command::SelectMesh{*std::exchange(state.instance_name, std::nullopt)});
  }
  if (state.last_rendered != state.stored->sequence) {
    state.last_rendered = state.stored->sequence;
    render_app_view(*state.shell, *state.stored);
    show_uninstall_state(state);
  }
  return true;
}

}  // namespace corvanta::app::native
