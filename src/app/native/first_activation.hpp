#pragma once
// The GTK application's "activate" handler: the first activation builds the
// main window and arms the pump; later ones do nothing.

#include <gtk/gtk.h>

#include <memory>

#include "src/app/startup/activation_state.hpp"

namespace corvanta::app::native {

struct QuitControl;

void on_activate(GtkApplication* application, startup::GuiSession& session);

// The application's main menu: the "quit" action with its accelerator and a
// drawn menu button whose popover offers it.
GtkWidget* install_app_menu(GtkApplication* application, std::shared_ptr<QuitControl> quit);

}  // namespace corvanta::app::native
