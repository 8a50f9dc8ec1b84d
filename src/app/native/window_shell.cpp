/*
 * Builds the main window's shell and carries traffic both ways between the pages and the workflow.
 * Page actions and the header's back button enter one channel; its listener schedules an idle
 * drain on the main context, which turns each action into a clipboard write, a folder chooser or a
 * workflow command and then runs the viewer pass. Projections go the other way: the header is
 * updated, the view is published, and the first publication also starts the host app.
 * build_main_window_host has to run before build_main_window, which takes its widgets from the
 * shell.
 */
#include "src/app/native/window_shell.hpp"

#include "src/app/native/viewer_slot.hpp"

#include <pango/pango.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <type_traits>

#include "host/app.hpp"
#include "host/render_hooks.hpp"
#include "host/system/system_display.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/viewer_slot.hpp"
#include "src/app/startup/run_gui.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/platform/desktop/folder_chooser.hpp"
#include "vyx/reconciler/reconciler.hpp"

namespace corvanta::app::native {

namespace {

constexpr int kWindowWidth = 560;
constexpr int kWindowHeight = 680;
constexpr const char* kShellIconName = "com.corvanta.linux";
constexpr uint8_t kClearFocus = 2;
constexpr uint8_t kBackNavigation = 0;

// The theme handler's hold on the shell, checked against the thread that
// connected it.
struct ThemeFollower {
  std::weak_ptr<WindowShell> shell;
  std::thread::id thread;
};

// Runs on each change of the carrier's class list, whichever class it was, and copies the present
// state of the dark class to the header. g_error ends the process, so a call from a foreign thread
// never gets as far as GTK.
void on_theme_classes_changed(GtkWidget* carrier, GParamSpec*, gpointer data) {
  const ThemeFollower* follower = &glib::unbox<ThemeFollower>(data);
  if (std::this_thread::get_id() != follower->thread) {
    g_error("Value accessed from different thread than where it was created");
  }
  // The lock keeps the shell alive for the rest of the call; once the shell is gone the signal is
  // ignored.
  std::shared_ptr<WindowShell> shell = follower->shell.lock();
  if (!shell) return;
  apply_window_dark_class(shell->header.header.get(), gtk_widget_has_css_class(carrier, vyx::host::kDarkClass));
}

// Entries count whole, their frame and icons too.
bool inside_text(GtkWidget* widget) {
  // A pick returns the innermost widget, such as an icon within an entry, so the walk goes up
  // through the parents until one takes text. A null start, when nothing was picked, gives false
  // and counts as a press outside.
  for (; widget; widget = gtk_widget_get_parent(widget)) {
    if (GTK_IS_EDITABLE(widget) || GTK_IS_TEXT_VIEW(widget)) return true;
  }
  return false;
}

void clear_window_focus(GtkWidget* widget) {
  // A widget outside a window has no root, and then the focus is left alone.
  GtkRoot* root = gtk_widget_get_root(widget);
  if (root && GTK_IS_WINDOW(root)) gtk_window_set_focus(GTK_WINDOW(root), nullptr);
}

// A press outside any text field ends both the page's key focus and the
// window's GTK focus, so a field stops taking keys.
void on_content_pressed(GtkGestureClick* gesture, int, double x, double y, gpointer) {
  GtkWidget* root = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  // x and y are relative to the widget that owns the gesture, which is why the pick starts from
  // that same widget.
  if (inside_text(gtk_widget_pick(root, x, y, GTK_PICK_DEFAULT))) return;
  key_focus::request_view_focus(kClearFocus);
  clear_window_focus(root);
}

// Runs once per map. It clears the window's focus only when that landed outside the content, for
// instance on a header button; focus on the content or on a widget within it stays.
gboolean check_focus_after_map(gpointer data) {
  const vyx::host::WeakWidget* weak = &glib::unbox<vyx::host::WeakWidget>(data);
  // The content can be destroyed between the map and this idle turn, so it is held weakly until
  // here.
  glib::ObjectPtr<GtkWidget> content = weak->get();
  if (!content) return G_SOURCE_REMOVE;
  GtkRoot* root = gtk_widget_get_root(content.get());
  if (!root || !GTK_IS_WINDOW(root)) return G_SOURCE_REMOVE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(root));
  // gtk_widget_is_ancestor does not count a widget as its own ancestor, so the content needs a
  // comparison of its own.
  if (focus && !gtk_widget_is_ancestor(focus, content.get()) && focus != content.get()) {
    gtk_window_set_focus(GTK_WINDOW(root), nullptr);
  }
  return G_SOURCE_REMOVE;
}

void on_content_map(GtkWidget* content, gpointer) {
  // Waits for an idle turn because GTK may still choose an initial focus after the map signal.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, check_focus_after_map, glib::box(vyx::host::WeakWidget(content)),
                  glib::destroy_boxed<vyx::host::WeakWidget>);
}

void on_back_clicked(GtkButton*, gpointer data) {
  auto* sender = &glib::unbox<vyx::Sender<view::UiAction>>(data);
  // Posted to the channel instead of being handled here, so it takes its turn among the pages'
  // actions and goes through the same drain.
  view::post_ui_action(*sender, workflow::ui_action::Navigate{kBackNavigation});
}

// Drains the page-action channel on the main context; the listener may run
// on any thread, so it only schedules this.
struct ActionDrain {
  vyx::Receiver<view::UiAction> receiver;
  std::weak_ptr<ActionHandler> handler;
};

gboolean drain_actions(gpointer data) {
  std::shared_ptr<ActionDrain> drain = glib::unbox<std::weak_ptr<ActionDrain>>(data).lock();
  if (!drain) return G_SOURCE_REMOVE;
  // One run takes whatever has queued up. After three quick posts the first run may handle all
  // three, and the other two scheduled runs find the channel empty and end.
  while (std::optional<view::UiAction> action = drain->receiver.try_recv()) {
    // The handler is held for one action at a time. If it is gone, the action just taken is
    // dropped and the rest stay unread.
    std::shared_ptr<ActionHandler> handler = drain->handler.lock();
    if (!handler) return G_SOURCE_REMOVE;
    handle_ui_action(*handler, std::move(*action));
  }
  return G_SOURCE_REMOVE;
}

// The shell keeps the task; the channel's listener only reaches it weakly.
std::shared_ptr<void> spawn_page_action_task(vyx::Receiver<view::UiAction> receiver,
                                             std::weak_ptr<ActionHandler> handler) {
  auto drain = std::make_shared<ActionDrain>(ActionDrain{receiver, std::move(handler)});
  // A strong pointer here would close a cycle: the channel holds the listener, the listener the
  // drain, and the drain a receiver of that channel.
  receiver.set_listener([weak = std::weak_ptr<ActionDrain>(drain)] {
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_actions, glib::box(weak),
                    glib::destroy_boxed<std::weak_ptr<ActionDrain>>);
  });
  return drain;
}

// The level goes through the chooser as a one-byte tag and comes back with the folder, so one
// SetExportFolder command carries both. Without a level the tag is kKeepFilesLevel. Each callback
// owns a copy of the handle and does not depend on the caller's reference.
void start_folder_chooser(const workflow::WorkflowHandle& handle, std::optional<AccessLevel> level) {
  const uint8_t tag = level ? static_cast<uint8_t>(*level) : workflow::command::kKeepFilesLevel;
  platform::desktop::FolderChooserSink sink{
      .post_notice =
          [handle](std::string notice) {
            (void)workflow::submit_workflow_command(handle, workflow::command::ShowFolderError{std::move(notice)});
          },
      .post_folder =
          [handle](std::string folder, uint8_t chosen_tag) {
            (void)workflow::submit_workflow_command(handle,
                                                    workflow::command::SetExportFolder{std::move(folder), chosen_tag});
          },
  };
  (void)platform::desktop::start_folder_chooser_job(tag, std::move(sink));
}

}  // namespace

// The checks run in order: a list with both Inter and Ubuntu Sans gives 0, Ubuntu Sans alone gives
// 1, and an empty list gives 2. Names have to match exactly, case included.
uint8_t font_class_for_families(const std::vector<std::string>& families) {
  auto has = [&](std::string_view name) { return std::ranges::find(families, name) != families.end(); };
  if (has("Adwaita Sans") || has("Inter")) return 0;
  if (has("Ubuntu Sans")) return 1;
  return 2;
}

uint8_t detect_ui_font_class(GtkWidget* widget) {
  PangoFontFamily** list = nullptr;
  int count = 0;
  pango_context_list_families(gtk_widget_get_pango_context(widget), &list, &count);
  std::vector<std::string> families;
  // The families and their names belong to Pango, so each name is copied and only the array itself
  // is freed below.
  for (int i = 0; i < count; ++i) families.emplace_back(pango_font_family_get_name(list[i]));
  g_free(list);
  return font_class_for_families(families);
}

std::shared_ptr<WindowShell> build_main_window_host(RuntimeSlot runtime, std::shared_ptr<WeakApplication> application) {
  vyx::host::HostConfig config = vyx::host::default_host_config();
  // The host paints, takes input and edits text through these.
  config.hooks = std::make_shared<vyx::host::RenderHooks>();
  config.app_id = startup::kApplicationId;
  auto shell = std::make_shared<WindowShell>();
  shell->host = vyx::host::create_host(std::move(config));
  shell->view_context = view::new_view_context();
  shell->runtime = runtime;
  shell->application = application;
  shell->header = build_header_bar();
  // The host's widget supplies the Pango context, so the host comes first. The class has to be set
  // before a page is rendered, because pages read it when they size text.
  view::set_font_class(detect_ui_font_class(shell->host->widget()));

  GtkWidget* content = shell->host->widget();
  GtkGesture* press = gtk_gesture_click_new();
  // In the capture phase the press arrives here before the widgets inside the content, so one that
  // claims it cannot keep this handler from running.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(on_content_pressed), nullptr);
  // The widget takes over the controller's reference, so it needs no unref here.
  gtk_widget_add_controller(content, GTK_EVENT_CONTROLLER(press));
  g_signal_connect(content, "map", G_CALLBACK(on_content_map), nullptr);

  GtkWidget* header = shell->header.header.get();
  register_header_bar(header);
  key_focus::install_focus_exit_hook(post_header_focus);
  GtkEventController* keys = gtk_event_controller_key_new();
  // Capture puts the key handler ahead of whichever header widget has the focus.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(header_bar_tab_key), nullptr);
  gtk_widget_add_controller(header, keys);

  g_signal_connect_data(shell->header.back, "clicked", G_CALLBACK(on_back_clicked),
                        glib::box(shell->view_context.actions->sender),
                        glib::destroy_boxed_closure_data<vyx::Sender<view::UiAction>>, GConnectFlags(0));

  // The handler shares the runtime slot, not its value: the slot may still be empty now, and the
  // handler sees the workflow once it is filled. The shell stores the handler before the task
  // starts, since the task holds it only weakly.
  shell->action_handler = std::make_shared<ActionHandler>(ActionHandler{runtime, application});
  shell->action_task = spawn_page_action_task(shell->view_context.actions->receiver, shell->action_handler);

  if (GtkWidget* carrier = find_theme_carrier(content)) {
    // The shell owns the host and through it the carrier, so the handler holds the shell weakly to
    // avoid a cycle. The signal reports later changes alone, hence the direct call below for the
    // class as it is now.
    g_signal_connect_data(carrier, "notify::css-classes", G_CALLBACK(on_theme_classes_changed),
                          glib::box(ThemeFollower{shell, std::this_thread::get_id()}),
                          glib::destroy_boxed_closure_data<ThemeFollower>, GConnectFlags(0));
    apply_window_dark_class(header, gtk_widget_has_css_class(carrier, vyx::host::kDarkClass));
    g_object_unref(carrier);
  }
  return shell;
}

// The window is returned without being shown. GTK owns it, so the caller has a borrowed pointer.
GtkWidget* build_main_window(GtkApplication* application, const WindowShell& shell) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), kAppTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_icon_name(GTK_WINDOW(window), kShellIconName);
  GtkWidget* content = shell.host->widget();
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), content);
  gtk_window_set_titlebar(GTK_WINDOW(window), shell.header.header.get());
  return window;
}

void render_app_view(WindowShell& shell, const workflow::WorkflowProjection& projection) {
  start_app_view(shell, view::ViewSnapshot{.projection = projection});
}

void start_app_view(WindowShell& shell, view::ViewSnapshot snapshot) {
  // The projection carries no panel caption or detail, so the header
  // follows the page alone.
  apply_header_state(shell.header, header_state(snapshot.page(), std::nullopt, snapshot.meshes(),
                                                snapshot.selected_mesh_id()));
  // Comes after the header update, because the move empties the snapshot that the header is
  // computed from.
  view::publish_view(shell.view_context, std::move(snapshot));
  // Later calls end here: the mounted root holds the same view context, so a new snapshot needs no
  // second mount.
  if (shell.app_started) return;
  // Set before the start and kept if it fails, so the start is tried once.
  shell.app_started = true;
  vyx::host::HostApp app;
  app.root = [context = shell.view_context](vyx::EngineContext& ctx) {
    vyx::mount_root(ctx, view::application_element(context));
  };
  // A failure is logged where it happens; without its engine the window
  // has nothing to show it with.
  (void)vyx::host::start_host_app(*shell.host, std::move(app));
}

// Copying text and choosing a folder need the desktop and are finished here. Any other action is
// offered to command_for_ui_action, and one that yields no command is ignored.
void dispatch_ui_action(const workflow::WorkflowHandle& handle, view::UiAction action) {
  if (const auto* copy = std::get_if<workflow::ui_action::CopyText>(&action)) {
    // Without a default display the copy is dropped silently.
    if (GdkDisplay* display = gdk_display_get_default()) {
      gdk_clipboard_set_text(gdk_display_get_clipboard(display), copy->text.c_str());
    }
    return;
  }
  if (const auto* choose = std::get_if<workflow::ui_action::ChooseExportFolder>(&action)) {
    start_folder_chooser(handle, choose->level);
    return;
  }
  if (std::optional<workflow::WorkflowCommand> command = workflow::command_for_ui_action(std::move(action))) {
    (void)workflow::submit_workflow_command(handle, std::move(*command));
  }
}

void handle_ui_action(const ActionHandler& handler, view::UiAction action) {
  const std::optional<workflow::WorkflowHandle>& handle = *handler.runtime;
  if (!handle) return;
  dispatch_ui_action(*handle, std::move(action));
  // Follows each dispatched action, even a copy or one without a command, since dispatch_ui_action
  // does not report what it did. The viewer pointer is borrowed from the handler for this call and
  // is null until a slot has been set.
  handle_native_event(*handle, handler.viewer.get(), handler.application);
}

void handle_native_event(const workflow::WorkflowHandle& handle, ViewerSlot* viewer,
                         const std::shared_ptr<WeakApplication>& application) {
  dispatch_viewer_slot(viewer, handle, application);
}

}  // namespace corvanta::app::native
