#pragma once
// Navigation records: options of a screen and of a layer.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vyx {

struct ScreenOptions {
  // The thirteenth value is the attachment flag, the fourteenth the node id
  // of the selected attachment.
  std::array<uint32_t, 14> values{};
  std::array<std::shared_ptr<const std::string>, 4> texts;
  uint32_t extra = 0;
  // Byte 6: the screen handles back itself; byte 7: the animation kind.
  std::array<uint8_t, 10> options{1, 0, 0, 0, 1, 1, 0, 0, 255, 255};

  bool attachment_selected() const { return values[12] != 0; }
  uint32_t attachment() const { return values[13]; }
};

// Byte 1: back closes the layer; byte 4: the animation kind.
using LayerOptions = std::array<uint8_t, 7>;
inline constexpr LayerOptions kDefaultLayerOptions{0, 1, 1, 1, 0, 0, 0};

}  // namespace vyx
