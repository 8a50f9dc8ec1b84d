#pragma once
// The flexbox properties of an element, as the layout reads them.

#include <cstdint>
#include <optional>

#include "vyx/protocol/view.hpp"

namespace vyx {

// A length: automatic, in logical pixels, or a percentage of the parent.
struct Dimension {
  enum class Unit : uint8_t { Auto, Points, Percent };
  Unit unit = Unit::Auto;
  float value = 0;

  static constexpr Dimension points(float v) { return {Unit::Points, v}; }
  static constexpr Dimension percent(float v) { return {Unit::Percent, v}; }
  constexpr bool is_auto() const { return unit == Unit::Auto; }
  // The length against a parent length (absent when automatic, or a
  // percentage of an unknown parent).
  constexpr std::optional<float> resolve(std::optional<float> parent) const {
    if (unit == Unit::Points) return value;
    if (unit == Unit::Percent && parent) return *parent * value / 100.0f;
    return std::nullopt;
  }
  friend constexpr bool operator==(const Dimension&, const Dimension&) = default;
};

enum class FlexDirection : uint8_t { Column, Row };
// Cross-axis alignment; Auto on a child means "as the parent's align-items".
enum class Align : uint8_t { Auto, Start, Center, End, Stretch };
enum class Justify : uint8_t { Start, Center, End, SpaceBetween, SpaceAround, SpaceEvenly };
enum class PositionType : uint8_t { Relative, Absolute };

struct LayoutStyle {
  FlexDirection direction = FlexDirection::Column;
  Align align_items = Align::Stretch;
  Align align_self = Align::Auto;
  Justify justify = Justify::Start;
  float grow = 0;
  float shrink = 1;
  Dimension basis;
  Dimension width;
  Dimension height;
  Dimension min_width;
  Dimension min_height;
  Dimension max_width;
  Dimension max_height;
  // In a row, an item whose content would be cut to make room (text on
  // one line with an ellipsis) keeps this much of its natural width, or
  // all of it when it is narrower: points, or a percentage of the row.
  // Items that shrink share what is left once each has reached its own.
  Dimension keep_width;
  EdgeInsets padding;
  EdgeInsets margin;
  EdgeInsets border;
  float gap = 0;
  // Items that do not fit the main axis move to a new line; `gap` also
  // separates the lines.
  bool flex_wrap = false;
  PositionType position = PositionType::Relative;
  std::optional<float> left;
  std::optional<float> top;
  std::optional<float> right;
  std::optional<float> bottom;
  friend bool operator==(const LayoutStyle&, const LayoutStyle&) = default;
};

}  // namespace vyx
