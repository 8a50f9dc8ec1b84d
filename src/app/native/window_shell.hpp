#pragma once
// The main window's shell: the UI host with its content, the header bar,
// the view context the pages read, and the slots the pump fills. One per
// process, GTK main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "host/app.hpp"
#include "host/gtk/weak_widget.hpp"
#include "src/app/native/header_bar.hpp"
#include "src/app/view/view_context.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "common/glib/glib_ptr.hpp"

namespace corvanta::app::native {

// Empty until the pump takes the start-up result.
using RuntimeSlot = std::shared_ptr<std::optional<workflow::WorkflowHandle>>;

// A weak reference to the GTK application.
class WeakApplication {
 public:
  explicit WeakApplication(GtkApplication* application) { g_weak_ref_init(&ref_, application); }
  ~WeakApplication() { g_weak_ref_clear(&ref_); }
  WeakApplication(const WeakApplication&) = delete;
  WeakApplication& operator=(const WeakApplication&) = delete;
  glib::ObjectPtr<GtkApplication> get() const {
    return glib::ObjectPtr<GtkApplication>(static_cast<GtkApplication*>(g_weak_ref_get(&ref_)));
  }

 private:
  mutable GWeakRef ref_;
};

// What turns page actions into workflow commands.
struct ViewerSlot;

struct ActionHandler {
  RuntimeSlot runtime;
  std::shared_ptr<WeakApplication> application;
  // The viewer engine's slot, once the start-up intake exists.
  std::shared_ptr<ViewerSlot> viewer;
};

struct WindowShell {
  std::shared_ptr<vyx::host::VyxHost> host;
  MainHeaderBar header;
  view::AppViewContext view_context;
  RuntimeSlot runtime;
  std::shared_ptr<WeakApplication> application;
  std::shared_ptr<ActionHandler> action_handler;
  std::shared_ptr<void> action_task;
  bool app_started = false;
};

std::shared_ptr<WindowShell> build_main_window_host(RuntimeSlot runtime, std::shared_ptr<WeakApplication> application);
GtkWidget* build_main_window(GtkApplication* application, const WindowShell& shell);

// Hands a projection to the host and updates the header bar.
void render_app_view(WindowShell& shell, const workflow::WorkflowProjection& projection);
void start_app_view(WindowShell& shell, view::ViewSnapshot snapshot);

// What an action does with a running workflow.
void dispatch_ui_action(const workflow::WorkflowHandle& handle, view::UiAction action);
// Drops the action while start-up has not delivered the workflow.
void handle_ui_action(const ActionHandler& handler, view::UiAction action);

// The viewer engine's pass (its desktop-open requests, rows and windows);
// without a running engine the requests are taken and dropped.
void handle_native_event(const workflow::WorkflowHandle& handle, ViewerSlot* viewer,
                         const std::shared_ptr<WeakApplication>& application);

// Which of the font stack's families Pango knows: 0 for the first two,
// 1 for the third, 2 for none of them.
uint8_t font_class_for_families(const std::vector<std::string>& families);
uint8_t detect_ui_font_class(GtkWidget* widget);

}  // namespace corvanta::app::native
