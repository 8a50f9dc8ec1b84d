// Opens a real GTK 4 window on the test display and checks that it maps.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

struct State {
  bool mapped = false;
  bool timed_out = false;
};

void on_map(GtkWidget*, gpointer data) { static_cast<State*>(data)->mapped = true; }

gboolean on_timeout(gpointer data) {
  static_cast<State*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "gtk_window_maps: no display could be opened\n");
    return 1;
  }
  State state;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "smoke");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("smoke"));
  g_signal_connect(window, "map", G_CALLBACK(on_map), &state);
  guint timeout = g_timeout_add_seconds(20, on_timeout, &state);
  gtk_window_present(GTK_WINDOW(window));
  // The window may map while it is presented, before any loop runs.
  while (!state.mapped && !state.timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!state.timed_out) g_source_remove(timeout);

  bool ok = state.mapped && gtk_widget_get_mapped(window) && gtk_native_get_surface(GTK_NATIVE(window)) != nullptr;
  gtk_window_destroy(GTK_WINDOW(window));
  if (!ok) {
    std::fprintf(stderr, "gtk_window_maps: the window did not map\n");
    return 1;
  }
  std::printf("gtk_window_maps: window mapped\n");
  return 0;
}
