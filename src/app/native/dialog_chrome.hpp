#pragma once
// What every secondary window (update, About, uninstall) shares: the theme
// rule, Ctrl+Q, and a plain window around a content box.

#include <gtk/gtk.h>

#include "src/app/native/update_ui.hpp"

namespace corvanta::app::native {

// Dark when the mode says so, or when it follows the main window and that
// window carries "dark" now.
bool dialog_is_dark(const UpdateUi& ui);

// "corvanta-update" on the window; "dark" on the window and its title bar
// exactly when the dialog is dark.
void apply_dialog_theme(const UpdateUi& ui, GtkWindow* window);

// The application's actions under "app", and Ctrl+Q for "app.quit".
void install_dialog_shortcuts(const UpdateUi& ui, GtkWindow* window);

// Escape closes the window as its close button does (a close request), and
// with `control_w` Ctrl+W too.
void install_close_keys(GtkWindow* window, bool control_w);

// A window not yet presented: titled, fixed size, transient for the main
// window, `content` as its body, the dialog title bar, shortcuts and theme.
GtkWindow* build_dialog_window(const UpdateUi& ui, const char* title, GtkWidget* content);

}  // namespace corvanta::app::native
