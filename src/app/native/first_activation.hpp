#pragma once
// The GTK application's "activate" handler: the first activation builds the
// main window and arms the pump; later ones do nothing.

#include <gtk/gtk.h>

#include "src/app/startup/activation_state.hpp"

namespace corvanta::app::native {

void on_activate(GtkApplication* application, startup::GuiSession& session);

}  // namespace corvanta::app::native
