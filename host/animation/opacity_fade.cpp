/*
 * Runs opacity fades as tick callbacks on the widget's frame clock. Both entry points fill a Fade
 * and pass it to start_fade, which cancels a running fade, sets the first opacity and registers
 * on_fade_tick. That callback turns frame time into eased opacity until progress reaches 1, then
 * removes itself. The running tick's id is kept on the widget under one key, which is how a new
 * fade finds the old one.
 */
#include "host/animation/opacity_fade.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/gtk/glib_box.hpp"
#include "host/view/view_registry.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"

namespace vyx::host {
namespace {

constexpr const char* kFadeTickKey = "vyx-opacity-fade-tick";

struct Fade {
  bool started = false;
  int64_t start_us = 0;
  double duration_ms = 0;
  double from = 0;
  double to = 0;
  // Set for a fade-out: where the widget is detached from at the end.
  bool detach = false;
  WeakWidget parent;
};

gboolean on_fade_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  Fade* fade = &unbox<Fade>(data);
  const int64_t now = gdk_frame_clock_get_frame_time(clock);
  // The clock starts at the first tick, not at registration, so time spent waiting for a frame
  // does not shorten the fade.
  if (!fade->started) {
    fade->started = true;
    fade->start_us = now;
  }
  const double d = fade_progress(now - fade->start_us, fade->duration_ms);
  gtk_widget_set_opacity(widget, faded_opacity(fade->from, fade->to, d));
  if (d < 1.0) return G_SOURCE_CONTINUE;
  // The id dies with this callback, so it is cleared here; otherwise the next start_fade would try
  // to remove a tick that is gone.
  g_object_set_data(G_OBJECT(widget), kFadeTickKey, nullptr);
  if (fade->detach) {
    fade->detach = false;
    if (auto parent = fade->parent.get(); parent && VYX_IS_VIEW(parent.get())) {
      unparent_view(VYX_VIEW(parent.get()), widget);
    }
  }
  return G_SOURCE_REMOVE;
}

void start_fade(GtkWidget* widget, Fade fade) {
  if (auto previous = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kFadeTickKey))) {
    gtk_widget_remove_tick_callback(widget, previous);
  }
  gtk_widget_set_opacity(widget, fade.from);
  guint id = tick_boxed(widget, on_fade_tick, std::move(fade));
  g_object_set_data(G_OBJECT(widget), kFadeTickKey, GUINT_TO_POINTER(id));
}

}  // namespace

double fade_progress(int64_t elapsed_us, double duration_ms) {
  // Written as a negated test so that a NaN duration also counts as finished.
  if (!(duration_ms > 0)) return 1.0;
  return std::clamp(static_cast<double>(elapsed_us) / 1000.0 / duration_ms, 0.0, 1.0);
}

// Halfway through a fade from 1 to 0, d = 0.5 gives 1 - 0.5 * 0.5 = 0.75 of the way, so the
// opacity is already 0.25.
double faded_opacity(double from, double to, double d) { return from + (to - from) * (1.0 - (1.0 - d) * (1.0 - d)); }

void attach_opacity_fade(GtkWidget* widget, double duration_ms, double from, double to) {
  start_fade(widget, Fade{.duration_ms = duration_ms, .from = from, .to = to});
}

void attach_fade_out(GtkWidget* widget, double duration_ms, double from, VyxView* parent) {
  Fade fade{.duration_ms = duration_ms, .from = from, .to = 0, .detach = true};
  fade.parent.set(GTK_WIDGET(parent));
  start_fade(widget, std::move(fade));
}

}  // namespace vyx::host
