#pragma once
// Scroll containers moved by a dragging pointer: a finger dragging the
// content (with a rubber band past either end) and the mouse dragging the
// indicator's thumb, whose free track stands for the whole scroll range.
// The thumb is the one the indicator paints.

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

// Stops momentum and starts a content drag from the current offset; a
// container that may not scroll takes the drag but does not move.
void begin_scroll_drag(Surface& surface, VyxView* container);
// The pointer's travel since the drag began, in pixels.
void move_scroll_drag(Surface& surface, VyxView* container, float dx, float dy);

// Whether a root point lies on the container's thumb.
bool thumb_under(Surface& surface, VyxView* container, float x, float y);
// A press at a root point on the thumb starts a thumb drag; false elsewhere.
bool begin_thumb_drag(Surface& surface, VyxView* container, float x, float y);
void move_thumb_drag(Surface& surface, VyxView* container, float dx, float dy);
// The thumb is let go: the indicator starts fading, the container settles.
void end_thumb_drag(Surface& surface, VyxView* container);

// The mouse over a thumb keeps that container's indicator shown.
void show_indicators_under(Surface& surface, float x, float y);

}  // namespace vyx::host
