/*
 * Assembles secondary windows and settles whether they are dark, either from the theme mode or
 * from the class on the main window. build_dialog_window is the path through the rest: title bar
 * first, then shortcuts, then the theme, which looks the title bar up. The main window and the
 * application are looked up anew at each use, and a dialog still builds when either is gone.
 */
#include "src/app/native/dialog_chrome.hpp"

#include "src/app/native/chrome.hpp"
#include "src/app/native/update_css.hpp"

namespace corvanta::app::native {

namespace {

void set_dialog_dark_class(GtkWidget* widget, bool dark) {
  if (dark) {
    gtk_widget_add_css_class(widget, kDarkClass);
  } else {
    gtk_widget_remove_css_class(widget, kDarkClass);
  }
}

}  // namespace

bool dialog_is_dark(const UpdateUi& ui) {
  switch (ui.theme_mode) {
    case ThemeMode::Light:
      return false;
    case ThemeMode::Dark:
      return true;
    case ThemeMode::FollowMainWindow:
      break;
  }
  // Read at call time, so a later change of the main window's theme needs another
  // apply_dialog_theme. A main window that is gone counts as light.
  glib::ObjectPtr<GtkWidget> main_window = ui.main_window.get();
  return main_window && gtk_widget_has_css_class(main_window.get(), kDarkClass);
}

void apply_dialog_theme(const UpdateUi& ui, GtkWindow* window) {
  gtk_widget_add_css_class(GTK_WIDGET(window), kUpdateWindowClass);
  const bool dark = dialog_is_dark(ui);
  set_dialog_dark_class(GTK_WIDGET(window), dark);
  // The title bar has to match: when realized it copies its own dark class onto the window and
  // would undo a different choice.
  if (GtkWidget* titlebar = gtk_window_get_titlebar(window)) set_dialog_dark_class(titlebar, dark);
}

void install_dialog_shortcuts(const UpdateUi& ui, GtkWindow* window) {
  // The shortcut below names app.quit; this group is where that name is looked up from the window.
  if (glib::ObjectPtr<GtkApplication> application = ui.application->get()) {
    gtk_widget_insert_action_group(GTK_WIDGET(window), "app", G_ACTION_GROUP(application.get()));
  }
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                       gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>q"),
                                                        gtk_named_action_new("app.quit")));
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

void install_close_keys(GtkWindow* window, bool control_w) {
  GtkEventController* keys = gtk_shortcut_controller_new();
  for (const char* accel : {"Escape", "<Control>w"}) {
    // With `control_w` false, the entry that starts with a modifier is skipped and Escape alone is
    // left.
    if (!control_w && accel[0] == '<') continue;
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accel),
                                                          gtk_named_action_new("window.close")));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

GtkWindow* build_dialog_window(const UpdateUi& ui, const char* title, GtkWidget* content) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, title);
  gtk_window_set_resizable(window, FALSE);
  if (glib::ObjectPtr<GtkWidget> main_window = ui.main_window.get()) {
    gtk_window_set_transient_for(window, GTK_WINDOW(main_window.get()));
  }
  gtk_widget_add_css_class(content, kDialogBodyClass);
  gtk_window_set_child(window, content);
  gtk_window_set_titlebar(window, build_dialog_header(title, dialog_is_dark(ui)));
  install_dialog_shortcuts(ui, window);
  apply_dialog_theme(ui, window);
  return window;
}

}  // namespace corvanta::app::native
