#pragma once
// The display facts the host keeps per surface and sends to the engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vyx/protocol/view.hpp"

namespace vyx {

// The running kernel's release as (major, minor).
struct OsVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

// Which of DisplayInfo's eight framework bytes carries the host flag.
inline constexpr std::size_t kHostFlagByte = 0;

// The language tag the framework starts with until the host reports one.
inline constexpr const char* kDefaultLocale = "en-US";

// Fields in the order the framework defines them.
struct DisplayInfo {
  EdgeInsets system_insets;
  EdgeInsets title_bar_insets;
  std::string locale = kDefaultLocale;  // at most 15 bytes
  float root_width = 0;
  float root_height = 0;
  std::array<uint32_t, 2> reserved_values{};
  float font_scale = 1.0f;
  float scale_factor = 1.0f;
  OsVersion os_version;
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
