/*
 * Shows hover bubbles in two ways and computes where they go. Inside a tooltip_area, a hovered
 * target measures itself and writes its bubble to the area's shared signal; the area draws that
 * bubble unseen, measures itself and the bubble, and then places it. Outside an area, the wrapper
 * draws the bubble as its own child at a fixed offset. Measurements come back through callbacks,
 * so each callback first checks that its signals are alive and that the bubble it was asked for is
 * still wanted. The placement functions are plain arithmetic and are shared with the select's
 * list.
 */
#include "vyx/components/popups.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "vyx/engine/engine.hpp"
#include "vyx/reactive/scope.hpp"

namespace vyx {

namespace {

// Between a bubble and its target, and between a bubble and the area's edge.
constexpr float kTooltipGap = 4;
constexpr float kTooltipMargin = 6;

struct TooltipInputs {
  Element target;
  Element content;
  Styles wrapper;
};

// The bubble an area shows: whose it is, what it holds and where its target lies.
struct ShownTooltip {
  // Ids start at 1, so 0 stands for no owner.
  uint64_t owner = 0;
  Element content;
  Rect target;
};

// The equality of the area's signal. Two empty values are equal; two bubbles must agree in owner,
// target and content, so a moved target or a changed content counts as a new value.
bool same_shown(const std::optional<ShownTooltip>& a, const std::optional<ShownTooltip>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->owner == b->owner && a->target == b->target && a->content.same(b->content));
}

// What an area hands to the tooltips inside it.
struct TooltipArea {
  Signal<std::optional<ShownTooltip>> shown;
};

// The counter is per thread, so ids are unique only among tooltips created on the same thread.
uint64_t next_tooltip_owner() {
  static thread_local uint64_t last = 0;
  return ++last;
}

bool shows_nothing(const Element& content) { return content.kind() == ElementKind::Empty; }

Element hover_wrapper(const TooltipInputs& in, Signal<bool> hovered) {
  return view(in.wrapper)
      .on(ViewEventKind::MouseEnter, [hovered](const Value&) { hovered.set(true); })
      .on(ViewEventKind::MouseLeave, [hovered](const Value&) { hovered.set(false); })
      .child(in.target);
}

// Inside an area: the wrapper tells the area where it is while hovered, and
// takes its bubble back when the pointer leaves or the wrapper goes.
RenderFn area_tooltip(Signal<TooltipInputs> inputs, TooltipArea area) {
  Signal<bool> hovered = create_signal(false, by_value<bool>());
  const uint64_t owner = next_tooltip_owner();
  ElementRef anchor;
  // One signal serves every tooltip in the area, so a wrapper clears it only while its own bubble
  // is showing. Without the owner check, a late leave from one target would remove the bubble of
  // the next. The signal may also be gone already when this runs as a cleanup.
  auto withdraw = [shown = area.shown, owner] {
    if (!shown.is_alive()) return;
    const bool mine = shown.with_untracked([&](const std::optional<ShownTooltip>& s) { return s && s->owner == owner; });
    if (mine) shown.set(std::nullopt);
  };
  // Reruns when the pointer enters or leaves and when the inputs change, so new content replaces
  // the bubble while it is hovered, and content that becomes empty takes it away.
  create_effect([inputs, hovered, anchor, shown = area.shown, owner, withdraw] {
    Element content = inputs.with([](const TooltipInputs& in) { return in.content; });
    if (!hovered.get() || shows_nothing(content)) {
      // Untracked, so that nothing read while withdrawing becomes a dependency of this effect.
      untrack(withdraw);
      return;
    }
    anchor.measure([shown, hovered, owner, content](std::optional<Rect> rect) {
      // By the time the rectangle arrives the pointer may have left or either signal may be gone;
      // showing the bubble then would leave it with nobody to withdraw it.
      if (!rect || !shown.is_alive() || !hovered.is_alive() || !hovered.get_untracked()) return;
      shown.set(ShownTooltip{owner, content, *rect});
    });
  });
  // Covers a wrapper that is removed while still hovered, when no leave event can be counted on.
  on_cleanup(withdraw);
  return [inputs, hovered, anchor]() -> Element {
    return hover_wrapper(inputs.get(), hovered).ref(anchor);
  };
}

// Outside any area the bubble hangs under the target, out of its layout; a
// one-line bubble starts a few pixels below it.
RenderFn local_tooltip(Signal<TooltipInputs> inputs) {
  Signal<bool> hovered = create_signal(false, by_value<bool>());
  return [inputs, hovered]() -> Element {
    TooltipInputs in = inputs.get();
    Element wrapper = hover_wrapper(in, hovered);
    if (!hovered.get() || shows_nothing(in.content)) return wrapper;
    return wrapper.child(
        view(Styles().absolute().left(0).bottom(-30)).pointer_events(PointerEvents::None).child(in.content));
  };
}

}  // namespace

// All three rectangles share one coordinate system. The vertical side is chosen first, then both
// axes are clamped to the bounds less the margin.
TooltipSpot place_tooltip(Rect target, Rect bubble, Rect bounds) {
  const float left = bounds.x + kTooltipMargin;
  const float top = bounds.y + kTooltipMargin;
  const float right = bounds.x + bounds.width - kTooltipMargin;
  const float bottom = bounds.y + bounds.height - kTooltipMargin;
  TooltipSpot spot{target.x, target.y + target.height + kTooltipGap};
  if (spot.y + bubble.height > bottom) {
    // In bounds 300 by 200, a target at y 170 of height 20 and a bubble 24 high: below would end
    // at 194 + 24 = 218, past 194, so the bubble goes above, at 170 - 4 - 24 = 142.
    const float above = target.y - kTooltipGap - bubble.height;
    // Above when it fits there; else wherever leaves more of it in view.
    if (above >= top || target.y - top > bottom - (target.y + target.height)) spot.y = above;
  }
  // The outer max wins when the bubble is wider than the room, so its left edge stays visible.
  // With the right limit at 294, a bubble 80 wide for a target at x 280 moves to 214.
  spot.x = std::max(left, std::min(spot.x, right - bubble.width));
  spot.y = std::max(top, std::min(spot.y, bottom - bubble.height));
  return spot;
}

TooltipSpot place_select_list(Rect target, Rect list, Rect bounds) {
  TooltipSpot spot = place_tooltip(target, list, bounds);
  const float right = bounds.x + bounds.width - kTooltipMargin;
  if (target.x + list.width > right) {
    // Right edges are aligned first. In bounds 300 wide, a trigger at x 200 of width 80 and a list
    // 150 wide would end at 350, past 294, so the list starts at 280 - 150 = 130.
    spot.x = std::max(bounds.x + kTooltipMargin, std::min(target.x + target.width - list.width, right - list.width));
  }
  return spot;
}

Element with_tooltip(Element target, std::string tip) {
  ControlTheme theme = control_theme();
  Element bubble = text(std::move(tip), Styles()
                                            .padding(3, 7)
                                            .corner_radius(5)
                                            .background(theme.tooltip)
                                            .font_family(theme.font_family)
                                            .font_size(11)
                                            .color(theme.tooltip_text)
                                            .wrap(false))
                       .role("text");
  return with_tooltip(std::move(target), std::move(bubble), Styles().align_self(Align::Start));
}

Element with_tooltip(Element target, Element content, Styles wrapper) {
  TooltipInputs inputs{std::move(target), std::move(content), std::move(wrapper)};
  return component<TooltipInputs>("Tooltip", std::move(inputs), [](Signal<TooltipInputs> inputs) -> RenderFn {
    // Decided once, when the component is set up: a tooltip uses the area above it or hangs its
    // own bubble for as long as it is mounted.
    if (std::optional<TooltipArea> area = use_context<TooltipArea>()) return area_tooltip(inputs, *area);
    return local_tooltip(inputs);
  });
}

namespace {

struct TooltipAreaInputs {
  Element content;
  Styles styles;
};

// Where the shown bubble goes, once the area and the bubble have been
// measured for it.
struct BubbleSpot {
  // Owner and target record which bubble the spot was computed for, so that a spot left from an
  // earlier one can be told apart.
  uint64_t owner = 0;
  Rect target;
  TooltipSpot spot;
  friend bool operator==(const BubbleSpot&, const BubbleSpot&) = default;
};

}  // namespace

Element tooltip_area(Element content, Styles styles) {
  TooltipAreaInputs inputs{std::move(content), std::move(styles)};
  return component<TooltipAreaInputs>(
      "TooltipArea", std::move(inputs), [](Signal<TooltipAreaInputs> inputs) -> RenderFn {
        Signal<std::optional<ShownTooltip>> shown = create_signal(std::optional<ShownTooltip>(), Equality<std::optional<ShownTooltip>>(same_shown));
        provide_context(TooltipArea{shown});
        Signal<std::optional<BubbleSpot>> placed =
            create_signal(std::optional<BubbleSpot>(), by_value<std::optional<BubbleSpot>>());
        ElementRef area_ref;
        ElementRef bubble_ref;
        // A new bubble is drawn unseen first: its size decides where it goes.
        create_effect([shown, placed, area_ref, bubble_ref] {
          const std::optional<ShownTooltip> now = shown.get();
          if (!now) return;
          // The two measurements are nested so that both sizes are at hand when the spot is
          // computed.
          area_ref.measure([shown, placed, bubble_ref, owner = now->owner, target = now->target](
                               std::optional<Rect> area) {
            if (!area) return;
            bubble_ref.measure([shown, placed, owner, target, area = *area](std::optional<Rect> bubble) {
              if (!bubble || !shown.is_alive()) return;
              // Another bubble may have replaced this one while it was being measured; its spot
              // must not be overwritten by this older result.
              const bool current = shown.with_untracked(
                  [&](const std::optional<ShownTooltip>& s) { return s && s->owner == owner && s->target == target; });
              if (!current) return;
              // The bubble is positioned relative to the area, so the target is moved into the
              // area's coordinates: a target at 110, 60 in an area at 100, 50 becomes 10, 10.
              const Rect in_area{target.x - area.x, target.y - area.y, target.width, target.height};
              placed.set(BubbleSpot{owner, target, place_tooltip(in_area, *bubble, Rect{0, 0, area.width, area.height})});
            });
          });
        });
        return [inputs, shown, placed, area_ref, bubble_ref]() -> Element {
          TooltipAreaInputs in = inputs.get();
          Element area = view(in.styles).ref(area_ref).child(in.content);
          const std::optional<ShownTooltip> now = shown.get();
          if (!now) return area;
          const std::optional<BubbleSpot> spot = placed.get();
          // A spot from the previous bubble does not count. When only the content changes, the old
          // spot still matches, so the bubble stays visible there until the effect places it
          // again.
          const bool ready = spot && spot->owner == now->owner && spot->target == now->target;
          Styles look = Styles().absolute().left(ready ? spot->spot.x : 0).top(ready ? spot->spot.y : 0);
          // Wider than the area, the bubble wraps its text instead.
          if (EngineContext* ctx = EngineContext::current()) {
            const float room = ctx->display().get().root_width - 2 * kTooltipMargin;
            if (room > 0) look.max_width(room);
          }
          // Hidden by opacity rather than left out, because it has to be laid out to be measured.
          if (!ready) look.opacity(0);
          return area.child(view(std::move(look))
                                .key("tooltip-bubble")
                                .id("tooltip-bubble")
                                .pointer_events(PointerEvents::None)
                                .ref(bubble_ref)
                                .child(now->content));
        };
      });
}

}  // namespace vyx
