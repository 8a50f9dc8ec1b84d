/*
 * Works out the stream size for a quality level on a host display, and derives the menu choices
 * and labels from it. `quality_choices` and `quality_label` both take their sizes from
 * `stream_size_for_quality`, so the menu and its labels agree on them. No state is kept between
 * calls. The enum value indexes both tables below, so their order must follow the enum's.
 */
#include "desktop/core/quality_levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace corvanta::viewer {

namespace {

constexpr uint32_t kMaxSide = 3840;
constexpr uint32_t kMinSide = 160;
constexpr double kU32Max = 4294967295.0;

// Size factors against the display's logical size; native has none.
constexpr std::array<double, 5> kFactors = {0.0, 1.5, 1.0, 0.75, 0.5};
constexpr std::array<std::string_view, 5> kLabels = {"Native", "Sharp", "Standard", "Data Saver", "Minimum"};

// Native has to be handled before this is called: its 0.0 is a placeholder, not a usable factor.
// An enum value beyond the table makes at() throw.
double factor_of(Quality quality) { return kFactors.at(static_cast<size_t>(quality)); }

// Float to u32 saturating at both ends; NaN becomes 0.
uint32_t saturate(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= kU32Max) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// std::round rounds half away from zero.
uint32_t round_saturating(double value) { return saturate(std::round(value)); }

// The 64-bit product cannot overflow, and the division rounds down. 5120x2880 becomes 3840 by 2880
// * 3840 / 5120 = 2160.
StreamSize fit_to_max(StreamSize size) {
  uint64_t larger = std::max(size.width, size.height);
  if (larger <= kMaxSide) return size;
  return {static_cast<uint32_t>(uint64_t{size.width} * kMaxSide / larger),
          static_cast<uint32_t>(uint64_t{size.height} * kMaxSide / larger)};
}

// Each side is clamped by itself, so the shape may change: 100x50 becomes 160x160.
StreamSize clamp_sides(StreamSize size) {
  return {std::clamp(size.width, kMinSide, kMaxSide), std::clamp(size.height, kMinSide, kMaxSide)};
}

bool known(const std::optional<HostDisplay>& display) {
  return display && display->width != 0 && display->height != 0;
}

// A logical side times the level's factor: never 0, saturated above.
uint32_t scaled_side(double logical, double factor) {
  double product = std::round(logical * factor);
  if (std::isinf(product) || product < 1.0) return 1;
  return saturate(product);
}

}  // namespace

StreamSize stream_size_for_quality(Quality quality, const std::optional<HostDisplay>& display) {
  if (!known(display)) {
    if (quality == Quality::Native) return {kMaxSide, 2160};
    double factor = factor_of(quality);
    return clamp_sides(fit_to_max({round_saturating(1920 * factor), round_saturating(1080 * factor)}));
  }
  const StreamSize base = clamp_sides(fit_to_max({display->width, display->height}));
  if (quality == Quality::Native) return base;
  const double scale = display->scale;
  // Negating the comparison also catches NaN, for which `scale <= 0.0` would be false.
  if (!(scale > 0.0) || !std::isfinite(scale)) return base;
  const double logical_width = std::round(static_cast<double>(display->width) / scale);
  const double logical_height = std::round(static_cast<double>(display->height) / scale);
  auto outside = [](double side) { return side < 1.0 || side > kU32Max; };
  // A scale of 1e-30 would make a side of 4000 about 4e33 logical units, so the native size is
  // used instead.
  if (outside(logical_width) || outside(logical_height)) return base;
  const double factor = factor_of(quality);
  StreamSize size = fit_to_max({scaled_side(logical_width, factor), scaled_side(logical_height, factor)});
  // No level exceeds the native size: Sharp on 1920x1080 at scale 1 works out as 2880x1620 and is
  // cut to 1920x1080. The sides of `base` are at least kMinSide, so this cap cannot undo the
  // minimum.
  size.width = std::min(std::max(size.width, kMinSide), base.width);
  size.height = std::min(std::max(size.height, kMinSide), base.height);
  return size;
}

std::vector<Quality> quality_choices(const std::optional<HostDisplay>& display, Quality current) {
  if (!known(display)) return {std::begin(kAllQualities), std::end(kAllQualities)};
  const StreamSize current_size = stream_size_for_quality(current, display);
  std::vector<Quality> offered;
  std::vector<StreamSize> sizes;
  for (Quality level : kAllQualities) {
    StreamSize size = stream_size_for_quality(level, display);
    if (std::find(sizes.begin(), sizes.end(), size) != sizes.end()) continue;
    sizes.push_back(size);
    // The current level takes the place of the first level with its size, so the menu can still
    // mark it.
    offered.push_back(size == current_size ? current : level);
  }
  return offered;
}

std::string quality_label(Quality quality, const std::optional<HostDisplay>& display) {
  std::string label(kLabels.at(static_cast<size_t>(quality)));
  if (!known(display)) return label;
  StreamSize size = stream_size_for_quality(quality, display);
  return label + " \u00B7 " + std::to_string(size.width) + "\u00D7" + std::to_string(size.height);
}

}  // namespace corvanta::viewer
