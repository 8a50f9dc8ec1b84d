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

namespace {

// What one tick carries from step to step.
struct Tick {
  PumpState& state;
  // Filled once the start-up result has come, by the first step.
  const std::optional<workflow::WorkflowHandle>& handle;
  // This tick took a newer projection.
  bool projection_taken = false;
};

// What a step leaves to the rest of the tick: go on, rest until the next
// tick, or end the pump (its source is removed).
enum class Next : uint8_t { Go, Rest, End };

struct PumpStep {
  std::string_view name;
  Next (*run)(Tick&);
};

// The start-up worker's one result, once.
Next take_startup(Tick& tick) {
  if (tick.state.startup) take_startup_result(*tick.state.startup);
  return Next::Go;
}

// The viewer engine starts once from the result's services, and retires
// once quitting has begun; its exit is polled each tick.
Next follow_viewer_slot(Tick& tick) {
  if (!tick.state.startup) return Next::Go;
  ViewerSlot& viewer = *tick.state.startup->viewer;
  if (tick.handle && viewer.pending) start_viewer_slot(viewer, *tick.handle);
  if (tick.state.quit->quitting) begin_viewer_slot_exit(viewer);
  (void)poll_viewer_slot_exit(viewer);
  return Next::Go;
}

// The published projection, copied only when it changed since the one stored.
Next take_projection(Tick& tick) {
  if (!tick.handle) return Next::Go;
  std::optional<uint64_t> seen;
  if (tick.state.stored) seen = tick.state.stored->sequence;
  if (auto newer = workflow::current_projection(*tick.handle, seen)) {
    tick.state.stored = std::move(*newer);
    tick.projection_taken = true;
  }
  return Next::Go;
}

// One pass of the viewer engine over the workflow's desktop rows and
// requests; none once quitting has begun.
Next pass_viewer(Tick& tick) {
  if (tick.handle && !tick.state.quit->quitting) {
    handle_native_event(*tick.handle, tick.state.startup ? tick.state.startup->viewer.get() : nullptr,
                        tick.state.shell->application);
  }
  return Next::Go;
}

// A second launch of the application shows this window, unless this
// process is on its way out.
Next take_activation(Tick& tick) {
  PumpState& state = tick.state;
  if (!state.instance->take_activation()) return Next::Go;
  if (state.quit->quitting || (state.stored && state.stored->lifecycle > workflow::Lifecycle::Ready)) {
    // The second launch gets its window from the relaunched process.
    state.relaunch_wanted = true;
  } else {
    if (tick.handle) (void)workflow::submit_workflow_command(*tick.handle, workflow::command::WindowShown{});
    present_window(state.window);
  }
  return Next::Go;
}

// The updater's restart after an installation: a finished uninstall drops
// it, a running one makes it wait, otherwise it quits for a relaunch.
Next take_updater_quit(Tick& tick) {
  PumpState& state = tick.state;
  if (state.update_controller && state.update_controller->take_relaunch_request()) state.quit_pending = true;
  if (tick.handle) {
    if (tick.handle->shared->uninstall.ended()) {
      state.quit_pending = false;
      return Next::Go;
    }
    if (workflow::uninstall_running(*tick.handle)) return Next::Go;
  }
  if (!state.quit_pending) return Next::Go;
  const bool quitting = request_quit(*state.quit);
  state.quit_pending = !quitting;
  if (quitting) {
    state.relaunch_wanted = true;
    state.relaunch->store(true);
  }
  return Next::Go;
}

// The steps below follow a projection; until one has come there is none.
Next need_projection(Tick& tick) { return tick.state.stored ? Next::Go : Next::Rest; }

// A newer projection sets the window's hide-on-close to what a close would
// do with it.
Next follow_hide_on_close(Tick& tick) {
  if (!tick.projection_taken) return Next::Go;
  if (glib::ObjectPtr<GtkWidget> window = tick.state.window.get()) {
    gtk_window_set_hide_on_close(GTK_WINDOW(window.get()), tick.state.stored->owned_daemon_running);
  }
  return Next::Go;
}

// The workflow's exit has ended: the application quits and the pump ends.
Next finish_quit(Tick& tick) {
  PumpState& state = tick.state;
  if (state.stored->lifecycle != workflow::Lifecycle::Ended) return Next::Go;
  // The exit finished in time: the backstop has nothing left to stop.
  if (const guint backstop = std::exchange(*state.quit->backstop, 0)) g_source_remove(backstop);
  state.relaunch->store(state.relaunch_wanted);
  quit_application(*state.quit->application);
  if (state.source_id) *state.source_id = 0;
  return Next::End;
}

// The mesh that the launch named is selected once the workflow is ready.
Next select_named_mesh(Tick& tick) {
  PumpState& state = tick.state;
  if (state.stored->lifecycle == workflow::Lifecycle::Ready && state.instance_name && tick.handle) {
    (void)workflow::submit_workflow_command(
        *tick.handle, workflow::command::SelectMesh{*std::exchange(state.instance_name, std::nullopt)});
  }
  return Next::Go;
}

// The uninstall window follows the stored projection's uninstall state.
void show_uninstall_state(PumpState& state) {
  if (!state.uninstall) return;
  const update::UninstallState* view = nullptr;
  if (state.stored && state.stored->uninstall) view = &state.stored->uninstall->state;
  uninstall_dialog(*state.uninstall, view);
}

// The window and the uninstall window, only when the stored projection
// changed since the one last rendered.
Next render_if_changed(Tick& tick) {
  PumpState& state = tick.state;
  if (state.last_rendered == state.stored->sequence) return Next::Go;
  state.last_rendered = state.stored->sequence;
  render_app_view(*state.shell, *state.stored);
  show_uninstall_state(state);
  return Next::Go;
}

// The tick, in order.
constexpr PumpStep kPumpSteps[] = {
    {"start-up", take_startup},
    {"viewer slot", follow_viewer_slot},
    {"projection", take_projection},
    {"viewer pass", pass_viewer},
    {"activation", take_activation},
    {"updater quit", take_updater_quit},
    {"projection known", need_projection},
    {"hide on close", follow_hide_on_close},
    {"quit", finish_quit},
    {"named mesh", select_named_mesh},
    {"render", render_if_changed},
};

}  // namespace

bool pump_app_events(PumpState& state) {
  if (std::this_thread::get_id() != state.main_thread) {
    g_error("Value accessed from different thread than where it was created");
  }
  Tick tick{state, *state.shell->runtime};
  for (const PumpStep& step : kPumpSteps) {
    switch (step.run(tick)) {
      case Next::Go:
        break;
      case Next::Rest:
        return true;
      case Next::End:
        return false;
    }
  }
  return true;
}

}  // namespace corvanta::app::native
