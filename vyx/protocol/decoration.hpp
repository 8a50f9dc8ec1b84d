#pragma once
// Decoration records of the style record: gradient layers, filters and
// shadows, with the geometry the host needs to paint them for a box size.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vyx {

enum class LineStyle : uint8_t { Solid = 0, Dashed = 1, Dotted = 2 };

// A box shadow; an inset one is drawn inside the padding box.
struct BoxShadow {
  uint32_t rgba = 0;
  float dx = 0;
  float dy = 0;
  float blur = 0;
  float spread = 0;
  bool inset = false;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// How a stop's position is given: a fraction of the gradient line, a length
// along it in logical pixels (linear and radial layers), or an angle in
// radians from the start (conic layers).
enum class StopUnit : uint8_t { Fraction = 0, Pixels = 1, Radians = 2 };

struct GradientStop {
  uint32_t rgba = 0;
  std::optional<float> position;  // absent: spread evenly
  StopUnit unit = StopUnit::Fraction;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

enum class GradientKind : uint8_t { Linear = 0, Radial = 1, Conic = 2 };
// A linear gradient towards a corner takes its angle from the box's shape.
enum class GradientCorner : uint8_t { None = 0, TopLeft = 1, TopRight = 2, BottomRight = 3, BottomLeft = 4 };
enum class RadialShape : uint8_t { Circle = 0, Ellipse = 1 };
enum class RadialSize : uint8_t { ClosestSide = 0, ClosestCorner = 1, FarthestSide = 2, FarthestCorner = 3 };

struct GradientLayer {
  GradientKind kind = GradientKind::Linear;
  bool repeating = false;
  std::vector<GradientStop> stops;
  float angle = 3.14159265f;  // linear: radians clockwise from up (pi points down)
  GradientCorner corner = GradientCorner::None;
  RadialShape shape = RadialShape::Ellipse;
  RadialSize size = RadialSize::FarthestCorner;
  float center_x = 0.5f;  // radial and conic centre, fractions of the box
  float center_y = 0.5f;
  float conic_angle = 0;  // radians
  friend bool operator==(const GradientLayer&, const GradientLayer&) = default;
};

// The stops for a box of width x height as (colour, offset) pairs in units
// of the gradient line: lengths and angles become fractions of the line, a
// missing first or last offset is 0 or 1, missing ones between are spread
// evenly, and no offset is below the one before it.
std::vector<std::pair<uint32_t, float>> gradient_stops(const GradientLayer& layer, float width, float height);
// The same into `out`, reusing its storage.
void gradient_stops(const GradientLayer& layer, float width, float height,
                    std::vector<std::pair<uint32_t, float>>& out);
// A linear layer's direction for a box of width x height, in radians
// clockwise from up.
float gradient_angle(const GradientLayer& layer, float width, float height);
// Length of a linear layer's gradient line in a box of width x height.
float gradient_line_length(const GradientLayer& layer, float width, float height);
// Horizontal and vertical radius of a radial layer's ending shape in a box
// of width x height (CSS sizing of circles and ellipses).
std::pair<float, float> radial_radii(const GradientLayer& layer, float width, float height);

enum class FilterKind : uint8_t {
  Blur = 0, Brightness = 1, Contrast = 2, Grayscale = 3, HueRotate = 4, Invert = 5,
  Opacity = 6, Saturate = 7, Sepia = 8, DropShadow = 9,
};

struct Filter {
  FilterKind kind = FilterKind::Blur;
  float amount = 0;  // blur radius, amount, or hue angle in radians
  // Drop shadow.
  float dx = 0;
  float dy = 0;
  float blur = 0;
  uint32_t rgba = 0;
  friend bool operator==(const Filter&, const Filter&) = default;
};

}  // namespace vyx
