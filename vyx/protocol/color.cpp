#include "vyx/protocol/color.hpp"

#include <cstdio>

namespace vyx {

std::string Color::css() const {
  char buf[48];
  // Three decimals keep every byte's alpha distinct.
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3g)", rgba >> 24, (rgba >> 16) & 0xff,
                (rgba >> 8) & 0xff, alpha() / 255.0);
  return buf;
}

}  // namespace vyx
