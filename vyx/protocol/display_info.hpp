#pragma once
// The display facts the host keeps per surface and sends to the engine.

#include <array>
#include <cstdint>
#include <string>

#include "vyx/protocol/view.hpp"

namespace vyx {

struct DisplayInfo {
  EdgeInsets system_insets;
  EdgeInsets title_bar_insets;
  std::string locale = "en-US";
  float root_width = 0;
  float root_height = 0;
  std::array<uint32_t, 2> reserved_values{};
  float font_scale = 1.0f;
  float scale_factor = 1.0f;
  std::string os_version;
  std::array<uint8_t, 2> host_kind{};
  uint8_t app_state = 0;
  bool dark = false;
  bool right_to_left = false;
  bool reduce_motion = false;
  bool screen_reader = false;
  std::array<uint8_t, 8> flags{};  // framework bytes; one of them is the host flag
  uint8_t framework_state = 0;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

}  // namespace vyx
