#pragma once
// The box of a view drawn into a snapshot: opacity, filters, shadows,
// background, the view's own content, its children, the scroll overlays,
// borders and outline. The same routine paints for GTK and for captures into
// textures.

#include <gtk/gtk.h>

#include <array>
#include <cstdint>

#include "host/view/vyx_view.hpp"
#include "vyx/protocol/decoration.hpp"

namespace vyx::host {

// Inside the view's clip, the text, image and canvas content follow the
// background in this order.
void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot);
void paint_view_children(VyxView* view, GtkSnapshot* snapshot);

// Top-left, top-right, bottom-right, bottom-left, scaled down together so
// that no two adjacent corners overlap.
std::array<float, 4> corner_radii(const ViewState& state);
std::array<float, 4> scaled_corner_radii(const CornerRadii& radii, float width, float height);
GskRoundedRect rounded_rect_with_radii(const graphene_rect_t& rect, const std::array<float, 4>& radii);
void stroke_rounded_rect(GtkSnapshot* snapshot, const GskRoundedRect& rect, LineStyle style, const GdkRGBA& color,
                         float width);
void append_uniform_border(GtkSnapshot* snapshot, const GskRoundedRect& rect, const std::array<float, 4>& widths,
                           const std::array<GdkRGBA, 4>& colors);
// Refresh spinner and scroll indicator of a scroll container.
void paint_scroll_overlays(VyxView* view, GtkSnapshot* snapshot);

GdkRGBA rgba_of(uint32_t rgba);

}  // namespace vyx::host
