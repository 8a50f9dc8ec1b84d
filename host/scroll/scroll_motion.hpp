#pragma once
// Scroll container motion: the host moves a container's content itself, on
// the GTK thread, for wheel and touchpad steps, releases, flings, snapping,
// bounce-back, programmatic scrolls and pull-to-refresh. One tick callback
// per container animates it and reports the offset to the engine at most
// once per frame.
//
// Every operation borrows the view state for one step only and releases it
// before emitting an event or calling another operation.

#include <cstdint>
#include <functional>
#include <memory>

#include "host/scroll/scroll_state.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

// Milliseconds of the monotonic clock that input and motion stamp; the tick
// uses the frame clock's time instead. Tests replace it (null restores).
double scroll_clock_ms();
void set_scroll_clock(std::function<double()> clock);

// Sends a scroll event kind with the content offset as its point, when the
// view listens to it. A scroll end also tells the layout tree.
void emit_scroll_event(Surface& surface, VyxView* view, uint32_t kind);

// Moves the axis offset (not clamped) and everything that follows it.
void scroll_set_position(Surface& surface, VyxView* view, float offset);
void scroll_offset_changed(Surface& surface, VyxView* view, ContentOffset offset);

// Ends momentum and animation; sends the momentum end they owe, never a
// scroll end.
void scroll_interrupt(Surface& surface, VyxView* view);

// Scrolls to `target` (clamped) over `duration_ms`, or at once for no
// duration or a distance under half a pixel.
void scroll_animate_to(Surface& surface, VyxView* view, bool emit_momentum_end, bool emit_scroll_end, float target,
                       double duration_ms);

// One wheel or touchpad step in pixels.
void scroll_wheel(Surface& surface, VyxView* view, float dx, float dy);
void scroll_touchpad_begin(Surface& surface, VyxView* view);
// The end of a wheel or touchpad sequence, velocity in pixels per second.
void scroll_wheel_end(Surface& surface, VyxView* view, float vx, float vy);
// The end of a content drag, pointer velocity in pixels per second.
void scroll_drag_release(Surface& surface, VyxView* view, float vx, float vy);
// Snap, bounce back or fling; velocity and direction hint in pixels per ms.
void scroll_release(Surface& surface, VyxView* view, float velocity, float hint);

// One frame of motion at `now_ms`; answers whether more frames are needed.
bool scroll_tick(Surface& surface, VyxView* view, double now_ms);

// Attaches the container's tick unless one runs.
void ensure_scroll_tick(Surface& surface, VyxView* view);
// Attaches `on_view_tick` to the view, holding the surface weakly.
unsigned add_view_tick(VyxView* view, const std::shared_ptr<Surface>& surface);

}  // namespace vyx::host
