#pragma once
// What a screen reader can do to a view through its action interface: press
// it ("click", as GTK names its buttons' action) or, for a switch or a check
// box, flip it ("toggle", as GTK names its switch's). Either does what a
// click of the pointer does: the view receives the press events it listens to.

#include <gtk/gtk.h>

#include <cstdint>

typedef struct _VyxView VyxView;

namespace vyx::host {

enum class ViewAction : uint8_t { None = 0, Click = 1, Toggle = 2 };

// The action a view of this role offers: none unless it takes presses and
// is enabled.
ViewAction view_action_for(GtkAccessibleRole role, bool pressable, bool disabled, bool accessible);

// Puts the actions on the view class; every new view offers none of them
// until `offer_view_action` says otherwise.
void install_view_actions(GtkWidgetClass* widget_class);
void offer_view_action(VyxView* view, ViewAction action);

// What the actions send: the press events the view listens to, at its middle.
void press_view(VyxView* view);

}  // namespace vyx::host
