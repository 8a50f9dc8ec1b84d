/*
 * Turns a key press into an animated scroll of one container. The key becomes a unit and an
 * amount, and a probe delta with just its direction is used to find a container that can still
 * move that way, first outward from the focused view and then from the view under the pointer. The
 * target offset is computed from the container's state and clamped to its range, then the old
 * motion is interrupted and the animation starts. A false result leaves the key to other handlers.
 */
#include "host/input/scroll_keys.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "host/navigation/navigation.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

constexpr double kKeyScrollMs = 200;
constexpr float kLineStep = 40;

// The widget itself counts, so a view returns itself; null in or no view above gives null.
VyxView* view_at_or_above(GtkWidget* widget) {
  for (; widget; widget = gtk_widget_get_parent(widget)) {
    if (VYX_IS_VIEW(widget)) return VYX_VIEW(widget);
  }
  return nullptr;
}

// The container's own axis part of a delta, and whether it can move by it.
bool can_move(const ScrollState& s, float width, float height, float dx, float dy) {
  if (!s.config.scroll_enabled) return false;
  float lo = min_offset(s);
  float hi = max_offset(s, width, height);
  // Content that fits its viewport has no range to scroll, so the search passes over it.
  if (!(hi > lo)) return false;
  // A mirrored horizontal container counts its offset the other way, so a rightward delta lowers
  // it.
  float d = s.horizontal ? (s.mirrored ? -dx : dx) : dy;
  float offset = axis_offset(s);
  // Half a pixel of slack stops rounding from holding a key at an end: with hi at 1000, an offset
  // of 999.6 counts as the end and an outer container gets its chance.
  return (d > 0 && offset < hi - 0.5f) || (d < 0 && offset > lo + 0.5f);
}

}  // namespace

// Shift reverses Space and changes nothing for the other keys. The amount is in pixels or in pages
// according to the unit, and is unused for ToStart and ToEnd.
std::optional<KeyScroll> scroll_key(unsigned keyval, unsigned modifiers) {
  if (modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) return std::nullopt;
  const bool shift = modifiers & GDK_SHIFT_MASK;
  switch (keyval) {
    case GDK_KEY_space: return KeyScroll{KeyScrollUnit::Page, shift ? -1.0f : 1.0f, false};
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return KeyScroll{KeyScrollUnit::ToStart, 0, false};
    case GDK_KEY_End: case GDK_KEY_KP_End: return KeyScroll{KeyScrollUnit::ToEnd, 0, false};
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return KeyScroll{KeyScrollUnit::Pixels, -kLineStep, true};
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return KeyScroll{KeyScrollUnit::Pixels, kLineStep, true};
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return KeyScroll{KeyScrollUnit::Pixels, -kLineStep, false};
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return KeyScroll{KeyScrollUnit::Pixels, kLineStep, false};
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return KeyScroll{KeyScrollUnit::Page, -1, false};
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return KeyScroll{KeyScrollUnit::Page, 1, false};
    default: return std::nullopt;
  }
}

// Only the sign of the amount matters here. Home and End carry an amount of 0, so their direction
// comes from the unit: Home gives {0, -1} and End gives {0, 1}.
std::pair<float, float> key_probe_delta(const KeyScroll& key) {
  float d = key.unit == KeyScrollUnit::ToStart ? -1.0f : key.unit == KeyScrollUnit::ToEnd ? 1.0f : (key.amount < 0 ? -1.0f : 1.0f);
  return key.horizontal ? std::pair{d, 0.0f} : std::pair{0.0f, d};
}

float key_scroll_target(const KeyScroll& key, float current, float viewport, float lo, float hi) {
  float target = current;
  switch (key.unit) {
    case KeyScrollUnit::Pixels: target = current + key.amount; break;
    // A page keeps an eighth of the viewport in sight: 800 px moves by 700. The floor of one line
    // step matters for tiny viewports, where 40 px would give 35 and moves by 40 instead.
    case KeyScrollUnit::Page: target = current + key.amount * std::max(0.875f * viewport, kLineStep); break;
    case KeyScrollUnit::ToStart: target = lo; break;
    case KeyScrollUnit::ToEnd: target = hi; break;
  }
  return clamp_offset(target, lo, std::max(lo, hi));
}

// Candidates are gathered from the inside out, so the first match is the innermost. For Down
// inside a horizontal list within a vertical page, the page wins on its axis; if the page is
// already at its end, the list scrolls instead, provided it can still move forward.
VyxView* key_scroll_container(VyxView* start, bool horizontal, float dx, float dy) {
  std::vector<std::pair<VyxView*, bool>> found;  // container, same axis as the key
  for (VyxView* v = start; v; v = parent_view(GTK_WIDGET(v))) {
    if (view_kind(v) != ViewKind::ScrollContainer) continue;
    auto state = view_state(v);
    if (!state->scroll) continue;
    if (can_move(*state->scroll, state->frame.width, state->frame.height, dx, dy)) {
      found.emplace_back(v, state->scroll->horizontal == horizontal);
    }
  }
  auto same = std::find_if(found.begin(), found.end(), [](const auto& f) { return f.second; });
  if (same != found.end()) return same->first;
  return found.empty() ? nullptr : found.front().first;
}

namespace {

// The root-view point of the seat's pointer when it lies inside the root.
std::optional<std::pair<double, double>> pointer_in_root(VyxView* root) {
  GtkWidget* widget = GTK_WIDGET(root);
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  // A display may have no seat, and a seat no pointer; the caller then falls back to the middle of
  // the root.
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!native || !pointer) return std::nullopt;
  double x = 0, y = 0;
  GdkModifierType mods{};
  if (!gdk_surface_get_device_position(gtk_native_get_surface(native), pointer, &x, &y, &mods)) return std::nullopt;
  double tx = 0, ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  // The device position is in surface coordinates, so the native's surface transform is taken off
  // to reach widget coordinates before mapping to the root.
  graphene_point_t in{static_cast<float>(x - tx), static_cast<float>(y - ty)}, out;
  if (!gtk_widget_compute_point(GTK_WIDGET(native), widget, &in, &out)) return std::nullopt;
  if (out.x < 0 || out.y < 0 || out.x >= gtk_widget_get_width(widget) || out.y >= gtk_widget_get_height(widget)) {
    return std::nullopt;
  }
  return std::pair<double, double>{out.x, out.y};
}

}  // namespace

bool handle_scroll_key(Surface& surface, unsigned keyval, unsigned modifiers) {
  auto key = scroll_key(keyval, modifiers);
  VyxView* root = surface.root();
  if (!key || !root || !gtk_widget_get_mapped(GTK_WIDGET(root))) return false;
  auto [dx, dy] = key_probe_delta(*key);
  VyxView* container = nullptr;
  GtkRoot* window = gtk_widget_get_root(GTK_WIDGET(root));
  GtkWidget* focus = window ? gtk_root_get_focus(window) : nullptr;
  if (focus) {
    // Text widgets need these keys for the caret and for typing spaces.
    if (GTK_IS_TEXT(focus) || GTK_IS_TEXT_VIEW(focus)) return false;
    VyxView* owner = view_at_or_above(focus);
    if (owner && !VYX_IS_VIEW(focus)) return false;  // a native widget hosted in a view handles its keys
    // Focus in a view outside this root is ignored, and the pointer decides. The root is compared
    // separately because GTK does not count a widget as its own ancestor.
    if (owner && (owner == root || gtk_widget_is_ancestor(GTK_WIDGET(owner), GTK_WIDGET(root)))) {
      container = key_scroll_container(owner, key->horizontal, dx, dy);
    }
  }
  // No container above the focus: the one under the pointer scrolls.
  if (!container) {
    auto point = pointer_in_root(root);
    double x = point ? point->first : gtk_widget_get_width(GTK_WIDGET(root)) / 2.0;
    double y = point ? point->second : gtk_widget_get_height(GTK_WIDGET(root)) / 2.0;
    GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(root), x, y, GTK_PICK_DEFAULT);
    VyxView* start = view_at_or_above(picked);
    if (!start) return false;
    container = key_scroll_container(start, key->horizontal, dx, dy);
  }
  if (!container) return false;
  float target = 0;
  {
    auto state = view_state(container);
    const ScrollState& s = *state->scroll;
    float current = axis_offset(s);
    // Repeated keys add up: start from where a running animation goes.
    if (auto* anim = std::get_if<scroll_phase::Animating>(&s.motion)) current = anim->to;
    float viewport = viewport_length(s, state->frame.width, state->frame.height);
    // If an animation is heading for 80 and Down is pressed while the offset is 50, the target
    // becomes 120, not 90.
    target = key_scroll_target(*key, current, viewport, min_offset(s), max_offset(s, state->frame.width, state->frame.height));
  }
  // The target is computed before this call because it depends on the motion that was running.
  scroll_interrupt(surface, container);
  scroll_animate_to(surface, container, false, true, target, kKeyScrollMs);
  return true;
}

}  // namespace vyx::host
