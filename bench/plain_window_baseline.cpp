// The baseline of main_window_bench: a plain GTK application window with a
// header bar and a label, titled and sized like the main window.
#include <gtk/gtk.h>

namespace {

void activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Corvanta");
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 680);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_titlebar(GTK_WINDOW(window), gtk_header_bar_new());
  gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Corvanta"));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* application = gtk_application_new("com.corvanta.linux.baseline", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
