#pragma once
// Canvas values the canvas tests write often.

#include "vyx/protocol/canvas.hpp"

namespace vyx::host::testing {

// A literal number.
inline CanvasValue lit(float v) { return CanvasValue::lit(v); }

}  // namespace vyx::host::testing
