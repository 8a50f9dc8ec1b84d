/*
 * Pins the stream sizes, menu choices and labels with literal expected values. The size table runs
 * every level through `stream_size_for_quality` for each display, and the other tests check what
 * the menu and the labels make of those sizes.
 */
#include "desktop/core/quality_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvanta::viewer {
namespace {

using Sizes = std::vector<StreamSize>;

// Results follow the order of kAllQualities, which the expected lists below must match.
Sizes sizes_for(const std::optional<HostDisplay>& display) {
  Sizes sizes;
  for (Quality level : kAllQualities) sizes.push_back(stream_size_for_quality(level, display));
  return sizes;
}

TEST(QualityLevels, StreamSizesPerDisplay) {
  struct Case {
    const char* name;
    std::optional<HostDisplay> display;
    Sizes expected;  // native, sharp, standard, dataSaver, minimum
  };
  const StreamSize base4k{3840, 2160};
  // The 5K case shows both steps: native is capped to 3840x2160, while the other levels start from
  // the logical 5120 / 2 = 2560 by 1440. Portrait at 1.5 starts from 720x1280, so Sharp lands
  // exactly on the native 1080x1920.
  const Case cases[] = {
      {"no display", std::nullopt, {{3840, 2160}, {2880, 1620}, {1920, 1080}, {1440, 810}, {960, 540}}},
      {"zero width counts as none", HostDisplay{0, 1080, 1.0f},
       {{3840, 2160}, {2880, 1620}, {1920, 1080}, {1440, 810}, {960, 540}}},
      {"1080p at scale 1", HostDisplay{1920, 1080, 1.0f},
       {{1920, 1080}, {1920, 1080}, {1920, 1080}, {1440, 810}, {960, 540}}},
      {"5K at scale 2", HostDisplay{5120, 2880, 2.0f},
       {base4k, {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}}},
      {"tiny display", HostDisplay{100, 50, 1.0f}, Sizes(5, {160, 160})},
      {"scale 0", HostDisplay{5120, 2880, 0.0f}, Sizes(5, base4k)},
      {"scale NaN", HostDisplay{5120, 2880, std::nanf("")}, Sizes(5, base4k)},
      {"scale infinite", HostDisplay{5120, 2880, INFINITY}, Sizes(5, base4k)},
      {"scale so small the logical size overflows", HostDisplay{4000, 4000, 1e-30f}, Sizes(5, {3840, 3840})},
      {"portrait 1.5 scale", HostDisplay{1080, 1920, 1.5f},
       {{1080, 1920}, {1080, 1920}, {720, 1280}, {540, 960}, {360, 640}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sizes_for(c.display), c.expected) << c.name;
}

TEST(QualityLevels, MenuOffersEachSizeOnceAndPrefersTheCurrentLevel) {
  const HostDisplay hd{1920, 1080, 1.0f};
  using Q = Quality;
  // Native, Sharp and Standard all give 1920x1080 here, so only the first is offered, unless the
  // current level is one of them, as in the next check.
  EXPECT_EQ(quality_choices(hd, Q::DataSaver), (std::vector<Q>{Q::Native, Q::DataSaver, Q::Minimum}));
  EXPECT_EQ(quality_choices(hd, Q::Standard), (std::vector<Q>{Q::Standard, Q::DataSaver, Q::Minimum}));
  // All five levels collapse to 160x160, leaving just the current one.
  EXPECT_EQ(quality_choices(HostDisplay{100, 50, 1.0f}, Q::Sharp), (std::vector<Q>{Q::Sharp}));
  // Without a display nothing is merged and the current level plays no part.
  EXPECT_EQ(quality_choices(std::nullopt, Q::Sharp),
            (std::vector<Q>{Q::Native, Q::Sharp, Q::Standard, Q::DataSaver, Q::Minimum}));
}

TEST(QualityLevels, LabelsNameTheSizeOnlyForAKnownDisplay) {
  EXPECT_EQ(quality_label(Quality::DataSaver, HostDisplay{1920, 1080, 1.0f}), "Data Saver \u00B7 1440\u00D7810");
  EXPECT_EQ(quality_label(Quality::Native, HostDisplay{5120, 2880, 2.0f}), "Native \u00B7 3840\u00D72160");
  EXPECT_EQ(quality_label(Quality::DataSaver, std::nullopt), "Data Saver");
  // One zero side is enough to make the display unknown, so no size is appended.
  EXPECT_EQ(quality_label(Quality::Minimum, HostDisplay{1920, 0, 1.0f}), "Minimum");
}

}  // namespace
}  // namespace corvanta::viewer
