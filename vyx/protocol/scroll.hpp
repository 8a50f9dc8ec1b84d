/*
 * Plain records compared member by member. When several snap settings are present, the snap
 * resolver takes a positive finite interval first, then the listed offsets, then paging.
 */
#pragma once
// Scroll-container records the engine sends: configuration and sticky list.

#include <cstdint>
#include <optional>
#include <vector>

#include "vyx/protocol/view.hpp"

namespace vyx {

struct ScrollConfig {
  std::vector<float> snap_offsets;
  std::optional<float> refresh_offset;
  EdgeInsets insets;
  float snap_interval = 0;
  float deceleration_rate = 0;
  bool paging = false;
  bool scroll_enabled = true;
  bool bounces = true;
  // When set, snapping measures from the current offset instead of the projected one.
  bool interval_momentum_off = false;
  uint8_t snap_alignment = 0;  // 0 start, 1 center, 2 end
  friend bool operator==(const ScrollConfig&, const ScrollConfig&) = default;
};

struct StickyEntry {
  std::optional<int32_t> animated_value;
  uint32_t child = 0;
  float start = 0;
  float limit = 0;
  friend bool operator==(const StickyEntry&, const StickyEntry&) = default;
};

}  // namespace vyx
