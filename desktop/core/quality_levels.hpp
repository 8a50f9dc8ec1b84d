#pragma once
// What the quality levels mean for a host's display: the stream size to ask
// for, the levels worth offering in the Quality menu, and their labels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/viewer_settings.hpp"

namespace corvanta::viewer {

// The host display as its stream description reports it. A width or height
// of 0 means the display is not known yet.
struct HostDisplay {
  uint32_t width = 0;
  uint32_t height = 0;
  float scale = 1.0f;
};

struct StreamSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const StreamSize&, const StreamSize&) = default;
};

StreamSize stream_size_for_quality(Quality quality, const std::optional<HostDisplay>& display);

// Each distinct stream size once, as its first level in menu order, or as
// `current` when the current level has that size.
std::vector<Quality> quality_choices(const std::optional<HostDisplay>& display, Quality current);

// "Standard", or with a known display "Standard · 1920×1080".
std::string quality_label(Quality quality, const std::optional<HostDisplay>& display);

}  // namespace corvanta::viewer
