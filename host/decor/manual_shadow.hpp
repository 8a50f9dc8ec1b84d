#pragma once
// Outer shadows drawn by hand for the software renderer, whose shadow node
// cannot follow rotation, skew or perspective.

#include <gtk/gtk.h>

#include <vector>

#include "vyx/protocol/decoration.hpp"

namespace vyx::host {

// The shadow shape (the border box moved and spread) blurred in software and
// drawn only outside the border box, as one cairo node.
void append_manual_outer_shadow(GtkSnapshot* snapshot, const GskRoundedRect& border_box, const BoxShadow& shadow,
                                float scale);

// Three box blurs of `sigma` over a w x h coverage map, approximating a
// gaussian.
void blur_coverage(std::vector<float>& values, int w, int h, float sigma);

}  // namespace vyx::host
