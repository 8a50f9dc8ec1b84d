#pragma once
// Pointer, touch, wheel, touchpad and modifier-key input of a surface, and the
// gesture bindings of its views: the GTK adapter of the
// display-free rules in input_core and wheel_input. Every surface keeps its
// input state itself, from its first event to reset_input_state.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/input/input_core.hpp"
#include "host/view/view_registry.hpp"
#include "vyx/protocol/host_command.hpp"
#include "vyx/protocol/host_op.hpp"

typedef struct _GdkEvent GdkEvent;

namespace vyx::host {

class Surface;

// The surface's capture-phase event handler; true stops the event.
bool handle_surface_event(Surface& surface, GdkEvent* event);
// The pointer left the surface: every hovered view gets onMouseLeave.
void pointer_left_surface(Surface& surface);
// Drops all input state of the surface, emitting nothing.
void reset_input_state(Surface& surface);
// SetJsResponder and ClearJsResponder from the framework.
void set_gesture_responder(Surface& surface, const HostCommand& command);
// Re-files a view after its handlers or style flags changed.
void update_pointer_listeners(Surface& surface, VyxView* view);

// The innermost span under a point (view coordinates) of a text view when
// its handlers make it pressable: its node (the view's own when the span
// names none) and its handlers. `has_spans` tells whether the view has any.
std::optional<input::SpanHit> pressable_span_at(VyxView* view, float x, float y, bool* has_spans = nullptr);
// Over text with inline spans, the cursor shows whether the span under the
// pointer can be pressed.
void update_pointer_cursor(Surface& surface, float x, float y);
// The framework binds (or, with an all-empty binding, unbinds) the values a
// pan or pinch on the view drives.
void set_pointer_binding(Surface& surface, VyxView* view, const PointerBinding& binding);
// The view's binding; all-empty when none or when its node now names another view.
PointerBinding gesture_binding(Surface& surface, VyxView* view);

// Where the pointer was last seen, in root-view coordinates.
std::optional<std::pair<float, float>> last_pointer_position(Surface& surface);
// Whether a press at a root point may move the window.
bool is_window_drag_area(Surface& surface, float x, float y);
// The view that takes a file drop at a root point.
ViewPtr file_drop_target_at(Surface& surface, float x, float y);

}  // namespace vyx::host
