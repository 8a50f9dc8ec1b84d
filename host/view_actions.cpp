/*
 * Lets a view be pressed through GTK widget actions instead of the pointer. Both actions are
 * installed on the class and lead to press_view; offer_view_action then enables at most one of
 * them on a view, as view_action_for chose. press_view sends the surface the press events that the
 * view's mask asks for.
 */
#include "host/view_actions.hpp"

#include "host/surface.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {

namespace {

constexpr const char* kClick = "click";
constexpr const char* kToggle = "toggle";

// Click and toggle share this handler; they differ just in which one a view offers.
void on_view_action(GtkWidget* widget, const char*, GVariant*) { press_view(VYX_VIEW(widget)); }

vyx::Value press_payload(float x, float y, float root_x, float root_y) {
  return vyx::Value(vyx::ValueObject{{"modifiers", vyx::Value(0.0)},
                                     {"x", vyx::Value(static_cast<double>(x))},
                                     {"y", vyx::Value(static_cast<double>(y))},
                                     {"rootX", vyx::Value(static_cast<double>(root_x))},
                                     {"rootY", vyx::Value(static_cast<double>(root_y))},
                                     {"clickCount", vyx::Value(1.0)}});
}

}  // namespace

// The role matters only once the view is pressable, enabled and accessible.
ViewAction view_action_for(GtkAccessibleRole role, bool pressable, bool disabled, bool accessible) {
  if (!pressable || disabled || !accessible) return ViewAction::None;
  switch (role) {
    case GTK_ACCESSIBLE_ROLE_SWITCH:
    case GTK_ACCESSIBLE_ROLE_CHECKBOX:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX: return ViewAction::Toggle;
    default: return ViewAction::Click;
  }
}

void install_view_actions(GtkWidgetClass* widget_class) {
  gtk_widget_class_install_action(widget_class, kClick, nullptr, on_view_action);
  gtk_widget_class_install_action(widget_class, kToggle, nullptr, on_view_action);
}

// Both are set each time, so a change from Click to Toggle also withdraws the old action, and None
// withdraws both.
void offer_view_action(VyxView* view, ViewAction action) {
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_action_set_enabled(widget, kClick, action == ViewAction::Click);
  gtk_widget_action_set_enabled(widget, kToggle, action == ViewAction::Toggle);
}

void press_view(VyxView* view) {
  // The strong handle keeps the surface alive while the events go out.
  std::shared_ptr<Surface> surface = view_surface(view);
  if (!surface) return;
  uint32_t node;
  EventMask mask;
  {
    // Copied in a scope of its own, so the state is no longer borrowed when the events are
    // emitted.
    auto s = view_state(view);
    node = s->node_id;
    mask = s->event_mask;
  }
  GtkWidget* widget = GTK_WIDGET(view);
  // The middle of the view: 100 by 40 gives (50, 20).
  const float x = static_cast<float>(gtk_widget_get_width(widget)) / 2;
  const float y = static_cast<float>(gtk_widget_get_height(widget)) / 2;
  graphene_point_t at{x, y};
  graphene_point_t in_root = at;
  // Without a common ancestor GTK cannot convert the point, and the view's own coordinates stand
  // in.
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(surface->root()), &at, &in_root)) in_root = at;
  // A whole tap, as the pointer would give it.
  for (ViewEventKind kind : {ViewEventKind::PressIn, ViewEventKind::PressOut, ViewEventKind::Press}) {
    if (!mask.has(kind)) continue;
    emit_view_event(*surface, node, static_cast<uint32_t>(kind), press_payload(x, y, in_root.x, in_root.y));
  }
}

}  // namespace vyx::host
