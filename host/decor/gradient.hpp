#pragma once
// Gradient layers of a view's background, each one GSK gradient node over the
// border box.

#include <gtk/gtk.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vyx/protocol/decoration.hpp"

namespace vyx::host {

using ColorStop = std::pair<uint32_t, float>;  // 0xRRGGBBAA, offset

// Paints one layer over (0, 0, width, height).
void paint_gradient_layer(GtkSnapshot* snapshot, const GradientLayer& layer, float width, float height);

// The stops re-expressed on [start, end] and cut to [0, 1], into `out`.
void normalize_stops(const std::vector<ColorStop>& stops, float start, float end, std::vector<ColorStop>& out);

// A transparent stop takes the hue of the next visible stop, else of the
// nearest earlier one, so fades never pass through black.
void borrow_transparent_hues(std::vector<ColorStop>& stops);

}  // namespace vyx::host
