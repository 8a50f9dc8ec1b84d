#pragma once
// Pointer, wheel and modifier-key input of a surface: the GTK adapter of the
// display-free rules in input_core and wheel_input. Every surface keeps its
// input state here, keyed by its id, from its first event to
// reset_input_state.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/view_registry.hpp"
#include "vyx/protocol/host_command.hpp"

typedef struct _GdkEvent GdkEvent;

namespace vyx::host {

class Surface;

// The surface's capture-phase event handler; true stops the event.
bool handle_surface_event(Surface& surface, GdkEvent* event);
// The pointer left the surface: every hovered view gets onMouseLeave.
void pointer_left_surface(Surface& surface);
// Drops all input state of the surface (by id), emitting nothing.
void reset_input_state(uint64_t surface_id);
// SetJsResponder and ClearJsResponder from the framework.
void set_gesture_responder(Surface& surface, const HostCommand& command);
// Re-files a view after its handlers or style flags changed.
void update_pointer_listeners(Surface& surface, VyxView* view);

// Where the pointer was last seen, in root-view coordinates.
std::optional<std::pair<float, float>> last_pointer_position(Surface& surface);
// Whether a press at a root point may move the window.
bool is_window_drag_area(Surface& surface, float x, float y);
// The view that takes a file drop at a root point.
ViewPtr file_drop_target_at(Surface& surface, float x, float y);

}  // namespace vyx::host
