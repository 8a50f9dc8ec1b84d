#pragma once
// Going back: the back step (root handler, top layer, or the innermost
// container that can pop), the closing of layers with the focus given back,
// the triggers that lead there (keys, the mouse's back button, the Back
// command) and deferred focus actions of the edit menus.

#include <cstdint>
#include <optional>
#include <utility>

#include "host/navigation/nav_state.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vyx::host {

class Surface;

// One back step; true when a layer or a container used it.
bool navigate_back(NavState& state, Surface& surface);
// The innermost mapped container (inside `layer` when given) that can go back.
std::optional<uint32_t> innermost_back_container(NavState& state, VyxView* layer);
// The same search, restricted to the layer's widget when `within_layer` is
// set and the layer is open.
std::pair<bool, uint32_t> innermost_back_target(NavState& state, bool within_layer, uint32_t layer_id);
// Closes a layer: it leaves the tree at once and sinks out from its last
// picture; the focus it took goes back.
void close_nav_layer(NavState& state, Surface& surface, uint32_t layer_id, bool dismiss_sent);

// The back action of the triggers: not handled while the NavState is
// borrowed; BackPress to the root when no layer is open and it listens.
bool run_back_action(Surface& surface);
// Which keys go back (Escape first leaves a focused text field).
bool handle_back_key(Surface& surface, GtkWidget* window, unsigned keyval, unsigned modifiers);
// The key controller and the button-8 gesture on the toplevel.
void install_back_controllers(Surface& surface, GtkWindow* window);

// One back step from an idle callback; dropped when the NavState is
// borrowed then.
void schedule_back(Surface& surface);
// Activates a widget action on the window's focus widget from an idle callback.
void post_focus_action(Surface& surface, const char* action);

}  // namespace vyx::host
