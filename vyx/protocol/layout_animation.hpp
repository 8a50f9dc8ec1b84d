/*
 * Describes up to three transitions for a batch, one each for views created, updated and removed.
 * The records compare member by member, so an absent transition differs from a present one holding
 * only defaults.
 */
#pragma once
// Layout transitions: how the views of one batch appear, move and go away.

#include <cstdint>
#include <optional>

namespace vyx {

enum class LayoutCurve : uint8_t {
  Linear = 0,
  EaseIn = 1,
  EaseOut = 2,
  EaseInEaseOut = 3,
  Spring = 4,
  Keyboard = 5,
};

enum class LayoutProperty : uint8_t { Opacity = 0, Scale = 1 };

// Left at its defaults, this is a linear opacity change with zero duration.
struct LayoutTransitionSpec {
  LayoutCurve curve = LayoutCurve::Linear;
  float damping = 0;
  float duration_ms = 0;
  float delay_ms = 0;
  LayoutProperty property = LayoutProperty::Opacity;
  friend bool operator==(const LayoutTransitionSpec&, const LayoutTransitionSpec&) = default;
};

struct LayoutAnimationConfig {
  std::optional<LayoutTransitionSpec> create;
  std::optional<LayoutTransitionSpec> update;
  std::optional<LayoutTransitionSpec> remove;
  friend bool operator==(const LayoutAnimationConfig&, const LayoutAnimationConfig&) = default;
};

}  // namespace vyx
