#pragma once
// The kit's inline icons: a fixed set of 24 x 24 SVG drawings, drawn in the
// theme's half of a themed colour and drawn again when the theme changes.

#include <string>
#include <string_view>

#include "vyx/element/element.hpp"

namespace corvanta::app::view {

struct IconShape {
  std::string_view body;  // the children of the svg element
  bool filled = false;
};

// The drawing of a name, compared exactly; any other name is the monitor.
IconShape icon_shape(std::string_view name);

// The whole SVG text of an icon in the colour of one theme.
std::string icon_svg_document(std::string_view name, vyx::ThemedColor colour, bool dark);

// An icon `size` px square that never shrinks in a row.
vyx::Element icon_svg(std::string name, vyx::ThemedColor colour, float size);

// The whole SVG text of a 24 x 24 drawing with the kit's stroke (or fill).
std::string stroke_icon_svg_document(std::string_view body, bool filled, vyx::ThemedColor colour, bool dark);
// A stroked 24 x 24 drawing that is not one of the kit's named icons, drawn
// like them at `size` px.
vyx::Element body_icon_svg(std::string body, vyx::ThemedColor colour, float size);

// The SVG text of an icon made of one stroked path, in the colour of one
// theme; numbers in their shortest form (24, not 24.0).
std::string path_icon_svg_document(std::string_view path_data, vyx::ThemedColor colour, float width, float height,
                                   float stroke_width, bool dark);
// The same for the current theme of the engine on this thread (a tracked
// read, so an SVG source or effect that calls it follows theme changes).
std::string path_icon_svg(std::string_view path_data, vyx::ThemedColor colour, float width, float height,
                          float stroke_width);

}  // namespace corvanta::app::view
