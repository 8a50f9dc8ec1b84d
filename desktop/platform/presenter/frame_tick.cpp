/*
 * Runs the viewer's per-frame work from a widget's frame clock and measures what drawing costs. A
 * tick asks the drawing budget whether it may present, pumps, presents and drains, and notes its
 * time if a frame was committed; the clock's after-paint signal then closes that measurement.
 */
#include "desktop/platform/presenter/frame_tick.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::viewer {
namespace {

// Which engine a frame clock reports its paints to.
constexpr const char* kPaintWatchKey = "corvanta-viewer-paint-watch";

void on_after_paint(GdkFrameClock*, gpointer data) {
  if (auto engine = glib::unbox<std::weak_ptr<FrameTickEngine>>(data).lock()) {
    engine->drawing.drawn(g_get_monotonic_time());
  }
}

// The clock's paints end what a presenting tick began; watched once per
// clock and engine, for as long as the clock lives.
void watch_paints(GdkFrameClock* clock, const std::shared_ptr<FrameTickEngine>& engine) {
  // The stored pointer is only compared, never followed.
  if (!clock || g_object_get_data(G_OBJECT(clock), kPaintWatchKey) == engine.get()) return;
  g_object_set_data(G_OBJECT(clock), kPaintWatchKey, engine.get());
  g_signal_connect_data(clock, "after-paint", G_CALLBACK(on_after_paint),
                        glib::box(std::weak_ptr<FrameTickEngine>(engine)),
                        glib::destroy_boxed_closure_data<std::weak_ptr<FrameTickEngine>>, GConnectFlags(0));
}

gboolean tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto engine = glib::unbox<std::weak_ptr<FrameTickEngine>>(data).lock();
  if (!engine) return G_SOURCE_REMOVE;
  watch_paints(clock, engine);
  const int64_t now = g_get_monotonic_time();
  // A tick that committed nothing starts no measurement, so idle paints cost nothing.
  if (viewer_frame_tick(*engine, engine->drawing.allows(now)) > 0) engine->drawing.presented(now);
  return G_SOURCE_CONTINUE;
}

}  // namespace

size_t viewer_frame_tick(FrameTickEngine& engine, bool present) {
  if (engine.advance) {
    engine.advance();
  } else {
    // Each borrow ends with its block, as the next step borrows the owner again.
    auto owner = engine.owner.borrow_mut();
    (*owner)->pump_session_events();
  }
  size_t committed = 0;
  if (present) {
    auto presenter = engine.presenter.borrow_mut();
    auto owner = engine.owner.borrow_mut();
    committed = (*presenter)->present_next_frame(**owner);
  }
  auto owner = engine.owner.borrow_mut();
  (*owner)->drain_host_revocations();
  return committed;
}

void DrawingBudget::drawn(int64_t now) {
  if (presented_at == 0) return;
  last_cost = std::min(now - presented_at, kLongestCost);
  // Presented at 1,000,000 and drawn at 1,030,000, a frame costs 30,000 and moves spent_until to
  // 1,060,000; allows() then answers yes from 1,030,000. A second such frame moves it to
  // 1,120,000, so the third waits until 1,090,000.
  spent_until = std::max(spent_until, presented_at) + 2 * last_cost;
  presented_at = 0;
}

FrameTickHandle install_frame_tick(GtkWidget* widget, std::weak_ptr<FrameTickEngine> engine) {
  const guint id = gtk_widget_add_tick_callback(widget, tick, glib::box(std::move(engine)),
                                                glib::destroy_boxed<std::weak_ptr<FrameTickEngine>>);
  return FrameTickHandle{glib::shared_weak_ref(widget), id};
}

}  // namespace corvanta::viewer
