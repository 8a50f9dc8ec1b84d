#pragma once
// Canvas path segments added to a cairo path under the context's current matrix.

#include <cairo.h>

#include <vector>

#include "vyx/protocol/canvas.hpp"

namespace vyx::host {

// The number a value operand stands for: literals as they are; references read
// their slot when it holds a number, and 0 otherwise.
float resolve_canvas_value(const CanvasValue& value, const std::vector<CanvasVariable>& variables);

// The signed sweep of an arc from start to end, a full turn at most.
float arc_sweep(bool anticlockwise, float start, float end);

// Adds the segment to the context's current path; points are fixed in device
// space as they are added. Invalid operands never fail (see the rules inside).
void add_path_segment(cairo_t* cr, const CanvasPathSegment& segment, const std::vector<CanvasVariable>& variables);

}  // namespace vyx::host
