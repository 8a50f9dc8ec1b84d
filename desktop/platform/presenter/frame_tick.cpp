#include "desktop/platform/presenter/frame_tick.hpp"

#include <gtk/gtk.h>

namespace corvanta::viewer {
namespace {

gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto engine = static_cast<std::weak_ptr<FrameTickEngine>*>(data)->lock();
  if (!engine) return G_SOURCE_REMOVE;
  viewer_frame_tick(*engine);
  return G_SOURCE_CONTINUE;
}

void drop_engine(gpointer data) { delete static_cast<std::weak_ptr<FrameTickEngine>*>(data); }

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
  auto* weak_widget = new GWeakRef;
  g_weak_ref_init(weak_widget, widget);
  std::shared_ptr<void> boxed(weak_widget, [](void* ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(ref));
    delete static_cast<GWeakRef*>(ref);
  });
  const guint id =
      gtk_widget_add_tick_callback(widget, tick, new std::weak_ptr<FrameTickEngine>(std::move(engine)), drop_engine);
  return FrameTickHandle{std::move(boxed), id};
}

}  // namespace corvanta::viewer
