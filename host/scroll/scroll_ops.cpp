/*
 * Applies scroll operations and commands to a container's ScrollState and leaves the movement to
 * the motion functions. Each function changes the state under a borrow, carries what it needs out
 * in locals, and touches widgets or starts motion once the borrow has ended. Commands share one
 * path: count the request, clamp the target, interrupt the running motion, then jump or animate. A
 * view without a scroll state is left alone.
 */
#include "host/scroll/scroll_ops.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "host/engine_messages.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/scroll/scroll_targeting.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

constexpr double kProgrammaticMs = 300;

// Counts a programmatic scroll and aims it, clamped into [m, U]; none
// without a scroll state.
template <typename Aim>
std::optional<float> count_programmatic_scroll(VyxView* view, Aim&& aim) {
  auto s = view_state_mut(view);
  if (!s->scroll) return std::nullopt;
  ScrollState& sc = *s->scroll;
  // `aim` receives the state and the maximum offset and may answer out of range; the result is
  // clamped below.
  float target = aim(sc, max_offset(sc, s->frame.width, s->frame.height));
  ++sc.scroll_requests;
  // Set even if the target equals the present offset, where scroll_set_position would return
  // before setting it.
  sc.offset_changed = true;
  return clamp_offset(target, min_offset(sc), upper_limit(sc, s->frame.width, s->frame.height));
}

void run_programmatic_scroll(Surface& surface, VyxView* view, float target, bool animated) {
  // Without this, a jump during a fling would be carried on by the old momentum on the next frame.
  scroll_interrupt(surface, view);
  if (animated) {
    // The animated path sends a scroll end when it arrives; the direct one below sends none.
    scroll_animate_to(surface, view, false, true, target, kProgrammaticMs);
  } else {
    scroll_set_position(surface, view, target);
  }
  send_scroll_offset(surface, view);
}

}  // namespace

void set_scroll_axes(Surface&, VyxView* view, const op::SetScrollAxes& op) {
  bool mirror_changed;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    ScrollState& sc = *s->scroll;
    const bool horizontal = op.horizontal != 0;
    sc.horizontal = horizontal;
    if (op.show_indicator) {
      sc.indicator_enabled = true;
    } else {
      sc.indicator_opacity = 0;
      // Without an explicit request, a horizontal container still gets an indicator unless it is
      // hidden, and a vertical one gets none.
      sc.indicator_enabled = horizontal && !op.hide_horizontal_indicator;
    }
    // Mirroring counts only for a horizontal container, so switching to vertical also clears it.
    const bool mirrored = horizontal && op.mirror;
    mirror_changed = mirrored != sc.mirrored;
    sc.mirrored = mirrored;
  }
  if (mirror_changed) gtk_widget_queue_allocate(GTK_WIDGET(view));
}

void set_content_size(Surface& surface, VyxView* view, const op::SetContentSize& op) {
  bool shrunk_under_offset;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    ScrollState& sc = *s->scroll;
    sc.content_width = op.width;
    sc.content_height = op.height;
    // Measured against the size just stored. With a new maximum of 400, an offset of 450 needs the
    // tick, while 400.3 is within the tolerance.
    shrunk_under_offset = axis_offset(sc) > max_offset(sc, s->frame.width, s->frame.height) + 0.5f;
  }
  // The tick pulls the offset back to the new maximum on the next frame.
  if (shrunk_under_offset) ensure_scroll_tick(surface, view);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void shift_scroll_offset(Surface& surface, VyxView* view, const op::ShiftScrollOffset& op) {
  float delta;
  float target;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    ScrollState& sc = *s->scroll;
    ++sc.scroll_requests;
    delta = sc.horizontal ? op.dx : op.dy;
    // A running drag or animation continues from the shifted content.
    std::visit(
        [&](auto& phase) {
          using P = std::decay_t<decltype(phase)>;
          if constexpr (std::is_same_v<P, scroll_phase::Dragging> || std::is_same_v<P, scroll_phase::ThumbDragging>) {
            // Momentum and wheel phases hold no positions, so only drags and animations need
            // adjusting. An animation from 100 to 300 shifted by 50 runs from 150 to 350.
            phase.start_offset += delta;
          } else if constexpr (std::is_same_v<P, scroll_phase::Animating>) {
            phase.from += delta;
            phase.to += delta;
          }
        },
        sc.motion);
    sc.offset_changed = true;
    target = axis_offset(sc) + delta;
  }
  // Unlike a command, the shift is neither clamped nor an interruption; the running phase goes on.
  if (delta != 0) scroll_set_position(surface, view, target);
  send_scroll_offset(surface, view);
}

void set_sticky_headers(Surface& surface, ApplierState& state, VyxView* view, const op::SetStickyHeaders& op) {
  std::vector<uint32_t> dropped;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    // Collects the children that are no longer sticky, before the old list is overwritten. Their
    // translation is reset below, or they would keep the shift from their sticky time.
    for (const StickyEntry& old : s->scroll->sticky) {
      bool kept = std::ranges::any_of(op.headers, [&](const StickyEntry& e) { return e.child == old.child; });
      if (!kept) dropped.push_back(old.child);
    }
    s->scroll->sticky = op.headers;
  }
  for (uint32_t node : dropped) {
    // The node may no longer be registered, in which case there is nothing to reset.
    if (VyxView* child = state.registry.find(node)) set_host_translation(child, 0, 0);
  }
  keep_sticky_children_last(view);
  update_sticky_children(surface, view);
}

void set_scroll_config(Surface& surface, VyxView* view, const op::SetScrollConfig& op) {
  bool insets_changed;
  bool refresh_changed;
  bool settle_header = false;
  float header = 0;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    ScrollState& sc = *s->scroll;
    // Both comparisons must come before the assignment that replaces the old config.
    insets_changed = sc.config.insets != op.config.insets;
    refresh_changed = sc.config.refresh_offset != op.config.refresh_offset;
    sc.config = op.config;
    const ScrollPhase phase = sc.phase();
    if (!sc.config.scroll_enabled &&
        (phase == ScrollPhase::Dragging || phase == ScrollPhase::ThumbDragging || phase == ScrollPhase::Wheeling)) {
      // Disabling scrolling ends phases driven by input, without an event; momentum and animations
      // run on.
      sc.motion = scroll_phase::Idle{};
    }
    if (refresh_changed && !sc.horizontal && sc.refreshing && sc.offset_y < 0 && sc.phase() != ScrollPhase::Dragging) {
      settle_header = true;
      // Computed from the new config, so the open header settles at its new height.
      header = refresh_header_height(sc);
    }
  }
  if (insets_changed) gtk_widget_queue_allocate(GTK_WIDGET(view));
  if (refresh_changed) gtk_widget_queue_draw(GTK_WIDGET(view));
  if (settle_header) scroll_animate_to(surface, view, false, false, -header, kProgrammaticMs);
}

void set_refreshing(Surface& surface, VyxView* view, const op::SetRefreshing& op) {
  const bool on = op.refreshing != 0;
  float offset;
  float header;
  bool dragging;
  {
    auto s = view_state_mut(view);
    // A repeated value changes nothing, so it does not restart the header animation.
    if (!s->scroll || s->scroll->horizontal || s->scroll->refreshing == on) return;
    ScrollState& sc = *s->scroll;
    sc.refreshing = on;
    offset = sc.offset_y;
    header = refresh_header_height(sc);
    dragging = sc.phase() == ScrollPhase::Dragging;
  }
  gtk_widget_queue_draw(GTK_WIDGET(view));
  // The content is still held by the drag; the release decides where it goes.
  if (dragging) return;
  // The header opens only when the content is at or near its top; further down, the offset stays
  // where it is. Ending a refresh scrolls back to 0 only if the header area still shows.
  if (on && offset <= 0.5f) {
    scroll_animate_to(surface, view, false, false, -header, kProgrammaticMs);
  } else if (!on && offset < 0) {
    scroll_animate_to(surface, view, false, false, 0, kProgrammaticMs);
  }
}

void scroll_to_command(Surface& surface, VyxView* view, const cmd::ScrollTo& command) {
  // Command positions count from the content's start, so the leading inset is added: with an inset
  // of 20, y = 100 aims at 120.
  auto target = count_programmatic_scroll(
      view, [&](const ScrollState& sc, float) { return leading_inset(sc) + (sc.horizontal ? command.x : command.y); });
  if (target) run_programmatic_scroll(surface, view, *target, command.animated);
}

void scroll_to_end_command(Surface& surface, VyxView* view, const cmd::ScrollToEnd& command) {
  // Aims at the maximum offset as it is now; content that grows later does not move the target.
  auto target = count_programmatic_scroll(view, [](const ScrollState&, float end) { return end; });
  if (target) run_programmatic_scroll(surface, view, *target, command.animated);
}

}  // namespace vyx::host
