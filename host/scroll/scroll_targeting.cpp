/*
 * Connects scroll containers with the pointer, the keyboard focus and the layout pass. A wheel
 * delta is hit-tested and offered to the containers from the innermost outwards, while a focus
 * change in the root's window walks the same parent chain and animates each container that has to
 * move. Sticky children get a translation computed from the container's offset. View state, layout
 * tree and registry are reached through short-lived guards, so values are copied out in small
 * blocks before other calls are made.
 */
#include "host/scroll/scroll_targeting.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstring>

#include "host/view/hit_testing.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/hooks.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

constexpr double kRevealMs = 300;
constexpr float kRevealMargin = 16;

VyxView* view_parent(VyxView* view) {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
  return parent && VYX_IS_VIEW(parent) ? VYX_VIEW(parent) : nullptr;
}

// A plain GTK widget under the pointer that scrolls its own content.
enum class NativeScroll { None, Handled };

// The walk stops at the first view, so only plain widgets nested inside the hit view count, not
// scrollers further out. A web view is recognised by its type name and gives up the wheel when it
// carries the vyx-unscrollable class.
NativeScroll native_scroller(GtkWidget* picked) {
  for (GtkWidget* w = picked; w; w = gtk_widget_get_parent(w)) {
    if (VYX_IS_VIEW(w)) return NativeScroll::None;
    if (std::strstr(G_OBJECT_TYPE_NAME(w), "WebView")) {
      return gtk_widget_has_css_class(w, "vyx-unscrollable") ? NativeScroll::None : NativeScroll::Handled;
    }
    if (GTK_IS_SCROLLABLE(w) || GTK_IS_SCROLLED_WINDOW(w)) return NativeScroll::Handled;
  }
  return NativeScroll::None;
}

// Depth-first search below `container` for the view of a node, for when the
// registry is busy.
VyxView* find_descendant(GtkWidget* container, uint32_t node) {
  for (GtkWidget* c = gtk_widget_get_first_child(container); c; c = gtk_widget_get_next_sibling(c)) {
    // A child that is not a view is skipped together with everything below it.
    if (!VYX_IS_VIEW(c)) continue;
    if (view_state(VYX_VIEW(c))->node_id == node) return VYX_VIEW(c);
    if (VyxView* found = find_descendant(c, node)) return found;
  }
  return nullptr;
}

}  // namespace

// Each entry holds a reference, so the chain stays valid while the caller works through it. It
// ends at the first parent that is not a view.
std::vector<ViewPtr> widget_ancestors(VyxView* view) {
  std::vector<ViewPtr> chain;
  for (VyxView* v = view; v; v = view_parent(v)) chain.push_back(ref_view(v));
  return chain;
}

VyxView* nearest_view(GtkWidget* widget) {
  if (!widget) return nullptr;
  if (VYX_IS_VIEW(widget)) return VYX_VIEW(widget);
  GtkWidget* ancestor = gtk_widget_get_ancestor(widget, VYX_TYPE_VIEW);
  return ancestor ? VYX_VIEW(ancestor) : nullptr;
}

ViewPtr scroll_target_at(Surface& surface, float x, float y, float dx, float dy) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view) return {};
  if (hit.widget && native_scroller(hit.widget.get()) == NativeScroll::Handled) return {};

  std::vector<ViewPtr> candidates = widget_ancestors(hit.view.get());
  // Equal deltas count as vertical.
  const bool horizontal = std::abs(dx) > std::abs(dy);
  auto on_axis = [&](VyxView* v) {
    auto s = view_state(v);
    return s->scroll && s->scroll->horizontal == horizontal;
  };
  // A container on the delta's axis rules out those on the other axis, even when it has reached
  // its limit: a vertical wheel at the end of a page does not start moving a row sideways. Only
  // when no view in the chain scrolls on that axis are the others tried, so the same wheel can
  // move a lone horizontal row.
  bool any_on_axis = false;
  for (const ViewPtr& v : candidates) any_on_axis = any_on_axis || on_axis(v.get());

  for (const ViewPtr& v : candidates) {
    if (any_on_axis && !on_axis(v.get())) continue;
    auto s = view_state(v.get());
    if (s->kind != ViewKind::ScrollContainer || !s->scroll) continue;
    // A container that cannot move further is passed over, which hands the delta to the next one
    // outwards.
    if (can_scroll(*s->scroll, s->frame.width, s->frame.height, dx, dy)) return ref_view(v.get());
  }
  return {};
}

// Works from the innermost container to the outermost, and reveals the nearest view of the widget
// instead of the widget's own rectangle. The root and widgets outside it are ignored.
void scroll_into_view(Surface& surface, GtkWidget* widget) {
  GtkWidget* root = GTK_WIDGET(surface.root());
  if (!widget || widget == root || !gtk_widget_is_ancestor(widget, root)) return;
  VyxView* view = nearest_view(widget);
  if (!view) return;
  // How far the containers already handled will move, so that outer ones aim
  // at where the view is going to be.
  float shift_x = 0;
  float shift_y = 0;
  for (VyxView* a = view_parent(view); a; a = view_parent(a)) {
    if (view_kind(a) != ViewKind::ScrollContainer || !gtk_widget_get_mapped(GTK_WIDGET(a))) continue;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(GTK_WIDGET(view), GTK_WIDGET(a), &bounds)) continue;
    bool horizontal;
    float target;
    float current;
    float lo;
    float hi;
    float c;
    float size;
    float viewport;
    {
      // The state handle lives only in this block; everything needed later is copied out before
      // the container is interrupted and animated.
      auto s = view_state(a);
      if (!s->scroll) continue;
      const ScrollState& sc = *s->scroll;
      horizontal = sc.horizontal;
      c = horizontal ? bounds.origin.x - shift_x : bounds.origin.y - shift_y;
      size = horizontal ? bounds.size.width : bounds.size.height;
      viewport = viewport_length(sc, s->frame.width, s->frame.height);
      current = axis_offset(sc);
      const auto* anim = std::get_if<scroll_phase::Animating>(&sc.motion);
      // A running animation is judged by its destination, so a second focus change during a reveal
      // adds to the first instead of starting from a halfway offset.
      target = anim ? anim->to : current;
      lo = min_offset(sc);
      hi = upper_limit(sc, s->frame.width, s->frame.height);
    }
    // Where the view sits once the running animation has ended.
    float o = c - (target - current);
    // Small viewports get a smaller margin: a length of 40 gives 10, and from 64 upwards it is 16.
    float margin = std::min(viewport * 0.25f, kRevealMargin);
    float q = 0;
    if (o < margin) {
      q = o - margin;
    } else if (o + size > viewport - margin) {
      // Its end comes margin inside, but never past its start.
      q = std::min(o - margin, o + size - (viewport - margin));
    }
    float next = clamp_offset(target + q, lo, hi);
    float moved = 0;
    // A change below half a pixel leaves the container alone, including an animation already under
    // way. Clamping can also bring the change down to nothing at the end of the range.
    if (std::abs(next - target) >= 0.5f) {
      scroll_interrupt(surface, a);
      scroll_animate_to(surface, a, false, true, next, kRevealMs);
      moved = next - target;
    }
    (horizontal ? shift_x : shift_y) += moved;
  }
}

namespace {

// Kept with the realize handler: window remembers which toplevel already has the handlers. Both
// references are weak, so the hook keeps neither object alive.
struct WindowHook {
  WeakSurface surface;
  WeakWidget window;
};

gboolean on_window_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto surface = boxed_surface(data);
  // Returning FALSE lets the key travel on to other handlers.
  if (!surface) return FALSE;
  return surface->hooks().handle_scroll_key(surface.get(), keyval, static_cast<unsigned>(state));
}

void on_focus_widget_changed(GtkWindow* window, GParamSpec*, gpointer data) {
  auto surface = boxed_surface(data);
  if (!surface) return;
  if (GtkWidget* focus = gtk_window_get_focus(window)) scroll_into_view(*surface, focus);
}

void hook_window_focus(GtkWidget* root, gpointer data) {
  auto& hook = unbox<WindowHook>(data);
  auto surface = hook.surface.lock();
  if (!surface) return;
  GtkRoot* top = gtk_widget_get_root(root);
  if (!GTK_IS_WINDOW(top)) return;
  // A realization in the same window adds nothing.
  if (hook.window.is(GTK_WIDGET(top))) return;
  hook.window.set(GTK_WIDGET(top));

  GtkEventController* keys = gtk_event_controller_key_new();
  connect_boxed(keys, "key-pressed", G_CALLBACK(on_window_key), WeakSurface(surface));
  // The widget takes ownership of the controller, so there is no unref here.
  gtk_widget_add_controller(GTK_WIDGET(top), keys);
  connect_boxed(top, "notify::focus-widget", G_CALLBACK(on_focus_widget_changed), WeakSurface(surface));
}

}  // namespace

// Only realizations after this call are seen, so it has to come before the root is first realized.
void watch_root_window(const std::shared_ptr<Surface>& surface) {
  connect_boxed(surface->root(), "realize", G_CALLBACK(hook_window_focus), WindowHook{surface, WeakWidget()});
}

// Each child moves by the distance scrolled past its start, held between 0 and limit - start. With
// start 100 and limit 300, a scrolled distance of 150 gives 50 and one of 400 gives 200; a limit
// below start pins nothing.
void update_sticky_children(Surface& surface, VyxView* container) {
  std::vector<StickyEntry> entries;
  bool horizontal;
  float scrolled;
  {
    auto s = view_state(container);
    if (!s->scroll || s->scroll->sticky.empty()) return;
    entries = s->scroll->sticky;
    horizontal = s->scroll->horizontal;
    scrolled = axis_offset(*s->scroll) - leading_inset(*s->scroll);
  }
  std::vector<float> extra(entries.size(), 0.0f);
  // While the layout tree is being changed its values count as 0.
  if (!surface.layout_tree.exclusively_borrowed()) {
    auto tree = surface.layout_tree.borrow();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].animated_value) continue;
      // An entry whose animated value the tree does not know counts as 0 too.
      extra[i] = tree->animated_value(static_cast<uint32_t>(*entries[i].animated_value)).value_or(0.0f);
    }
  }
  const bool registry_busy = surface.applier.exclusively_borrowed();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StickyEntry& e = entries[i];
    float t = std::min(std::max(e.limit - e.start, 0.0f), std::max(scrolled + extra[i] - e.start, 0.0f));
    // While the applier is exclusively borrowed its registry cannot be read, so the child is
    // looked up in the widget tree. Otherwise the borrow ends with this statement, before the
    // child is translated.
    VyxView* child = registry_busy ? find_descendant(GTK_WIDGET(container), e.child)
                                   : surface.applier.borrow()->registry.find(e.child);
    if (!child) continue;
    if (horizontal) {
      set_host_translation(child, t, 0);
    } else {
      set_host_translation(child, 0, t);
    }
  }
}

void update_scroll_containers(Surface& surface) {
  // Skips the whole pass when either structure is being changed, since both are borrowed below.
  if (surface.layout_tree.exclusively_borrowed() || surface.applier.exclusively_borrowed()) return;
  std::vector<uint32_t> containers = surface.layout_tree.borrow()->sticky_containers();
  for (uint32_t node : containers) {
    ViewPtr view;
    {
      auto applier = surface.applier.borrow();
      // The reference keeps the view alive once the applier borrow has ended.
      if (VyxView* v = applier->registry.find(node)) view = ref_view(v);
    }
    if (view) update_sticky_children(surface, view.get());
  }
}

}  // namespace vyx::host
