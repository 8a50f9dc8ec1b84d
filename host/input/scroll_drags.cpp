/*
 * Drags scroll containers by their content or by the indicator's thumb. A begin call stops the
 * running motion and stores the starting offset in the container's motion variant; a move call
 * adds the total travel to that offset and does nothing unless its own drag phase is set. View
 * state is held in short inner scopes that close before the calls that scroll, redraw or emit
 * events, so the scroll pointer is checked again after an interrupt.
 */
#include "host/input/scroll_drags.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "host/decor/scroll_indicator.hpp"
#include "host/view/hit_testing.hpp"
#include "host/input/input_core.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/scroll/scroll_targeting.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

constexpr uint32_t kDragStart = static_cast<uint32_t>(ViewEventKind::ScrollDragStart);
constexpr uint32_t kDragEnd = static_cast<uint32_t>(ViewEventKind::ScrollDragEnd);

// Lengths of a container along its axis.
struct AxisBounds {
  float min = 0, max = 0, viewport = 0;
  bool bounces = true;
};

AxisBounds axis_bounds(const ViewState& s) {
  const ScrollState& sc = *s.scroll;
  AxisBounds b;
  // A container that refreshes may be pulled down to its refresh header.
  b.min = !sc.horizontal && s.event_mask.has(ViewEventKind::Refresh) ? -refresh_header_height(sc) : 0.0f;
  b.max = max_offset(sc, s.frame.width, s.frame.height);
  b.viewport = viewport_length(sc, s.frame.width, s.frame.height);
  b.bounces = sc.config.bounces;
  return b;
}

}  // namespace

// The interrupt comes before the offset is read, so the drag starts from where the content came to
// rest.
void begin_scroll_drag(Surface& surface, VyxView* view) {
  {
    auto s = view_state(view);
    if (!s->scroll || !s->scroll->config.scroll_enabled) return;
  }
  scroll_interrupt(surface, view);
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    s->scroll->motion = scroll_phase::Dragging{.start_offset = axis_offset(*s->scroll)};
  }
  emit_scroll_event(surface, view, kDragStart);
}

void move_scroll_drag(Surface& surface, VyxView* view, float dx, float dy) {
  float offset;
  {
    auto s = view_state(view);
    if (!s->scroll) return;
    const auto* drag = std::get_if<scroll_phase::Dragging>(&s->scroll->motion);
    if (!drag) return;
    const ScrollState& sc = *s->scroll;
    // The content follows the finger: dragging up scrolls down.
    const float delta = sc.horizontal ? (sc.mirrored ? dx : -dx) : -dy;
    const AxisBounds b = axis_bounds(*s);
    // The offset is rebuilt from start_offset on each move, not added up. With a start of 100 and
    // dy of -30, delta is 30 and 130 goes into the rubber band.
    offset = input::rubber_band_offset(drag->start_offset + delta, b.min, b.max, b.viewport, b.bounces);
  }
  scroll_set_position(surface, view, offset);
}

// The root point is mapped into the view's own coordinates first; a view that cannot be mapped,
// has no scroll state or has no thumb gives false.
bool thumb_under(Surface& surface, VyxView* view, float x, float y) {
  graphene_point_t in{x, y}, p;
  if (!gtk_widget_compute_point(GTK_WIDGET(surface.root()), GTK_WIDGET(view), &in, &p)) return false;
  auto s = view_state(view);
  if (!s->scroll) return false;
  auto thumb = scroll_indicator_thumb(*s->scroll, s->frame.width, s->frame.height);
  return thumb && input::thumb_hit(thumb->start, thumb->length, s->scroll->horizontal, s->frame.width,
                                   s->frame.height, p.x, p.y);
}

bool begin_thumb_drag(Surface& surface, VyxView* view, float x, float y) {
  if (!thumb_under(surface, view, x, y)) return false;
  scroll_interrupt(surface, view);
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return false;
    ScrollState& sc = *s->scroll;
    sc.motion = scroll_phase::ThumbDragging{.start_offset = axis_offset(sc)};
    sc.last_activity_ms = scroll_clock_ms();
    sc.indicator_opacity = 1.0f;
    sc.dark = surface.display.dark;
  }
  gtk_widget_queue_draw(GTK_WIDGET(view));
  emit_scroll_event(surface, view, kDragStart);
  return true;
}

void move_thumb_drag(Surface& surface, VyxView* view, float dx, float dy) {
  float offset;
  {
    auto s = view_state(view);
    if (!s->scroll) return;
    const auto* drag = std::get_if<scroll_phase::ThumbDragging>(&s->scroll->motion);
    if (!drag) return;
    const ScrollState& sc = *s->scroll;
    // The thumb follows the pointer, so the signs are the reverse of those in a content drag.
    const float delta = sc.horizontal ? (sc.mirrored ? -dx : dx) : dy;
    auto thumb = scroll_indicator_thumb(sc, s->frame.width, s->frame.height);
    const float free = thumb ? thumb->free_track() : 0.0f;
    const AxisBounds b = axis_bounds(*s);
    // With b.max 1000, 200 px of free track and 20 px of travel, the offset grows by 100. There is
    // no rubber band here. Without free track the start offset stands, and the inner max keeps the
    // upper bound from dropping below b.min, which std::clamp requires.
    offset = std::clamp(drag->start_offset + (free > 0 ? b.max * delta / free : 0.0f), b.min, std::max(b.min, b.max));
  }
  scroll_set_position(surface, view, offset);
}

// Idle is set before the tick, the end event and the zero-velocity release, so they run with the
// drag already over. In any other phase the call does nothing, so a repeated release emits no
// second end event.
void end_thumb_drag(Surface& surface, VyxView* view) {
  {
    auto s = view_state_mut(view);
    if (!s->scroll || s->scroll->phase() != ScrollPhase::ThumbDragging) return;
    s->scroll->motion = scroll_phase::Idle{};
    s->scroll->last_activity_ms = scroll_clock_ms();
  }
  ensure_scroll_tick(surface, view);
  emit_scroll_event(surface, view, kDragEnd);
  scroll_release(surface, view, 0, 0);
}

void show_indicators_under(Surface& surface, float x, float y) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view) return;
  for (const ViewPtr& v : widget_ancestors(hit.view.get())) {
    if (!view_state(v.get())->scroll || !thumb_under(surface, v.get(), x, y)) continue;
    bool shown;
    {
      auto s = view_state_mut(v.get());
      ScrollState& sc = *s->scroll;
      sc.last_activity_ms = scroll_clock_ms();
      shown = sc.indicator_opacity != 1.0f;
      // At full opacity the renewed activity time is enough, with no redraw or tick.
      if (shown) {
        sc.indicator_opacity = 1.0f;
        sc.dark = surface.display.dark;
      }
    }
    if (shown) {
      gtk_widget_queue_draw(GTK_WIDGET(v.get()));
      ensure_scroll_tick(surface, v.get());
    }
  }
}

}  // namespace vyx::host
