#include "desktop/platform/presenter/frame_tick.hpp"

#include <gtk/gtk.h>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::viewer {
namespace {

gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto engine = glib::unbox<std::weak_ptr<FrameTickEngine>>(data).lock();
  if (!engine) return G_SOURCE_REMOVE;
  viewer_frame_tick(*engine);
  return G_SOURCE_CONTINUE;
}

}  // namespace

size_t viewer_frame_tick(FrameTickEngine& engine) {
  if (engine.advance) {
    engine.advance();
  } else {
    auto owner = engine.owner.borrow_mut();
    (*owner)->pump_session_events();
  }
  size_t committed = 0;
  {
    auto presenter = engine.presenter.borrow_mut();
    auto owner = engine.owner.borrow_mut();
    committed = (*presenter)->present_next_frame(**owner);
  }
  auto owner = engine.owner.borrow_mut();
  (*owner)->drain_host_revocations();
  return committed;
}

FrameTickHandle install_frame_tick(GtkWidget* widget, std::weak_ptr<FrameTickEngine> engine) {
  const guint id = gtk_widget_add_tick_callback(widget, tick, glib::box(std::move(engine)),
                                                glib::destroy_boxed<std::weak_ptr<FrameTickEngine>>);
  return FrameTickHandle{glib::shared_weak_ref(widget), id};
}

}  // namespace corvanta::viewer
