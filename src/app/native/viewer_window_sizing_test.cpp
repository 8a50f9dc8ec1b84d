/*
 * Pins the sizing arithmetic and pieces of the viewer stylesheet to exact values, without opening
 * a window. The sizing cases use a 28 px bar, and the fits share a 1920 by 1080 screen, which
 * leaves 1052 px of height for the picture.
 */
#include "src/app/native/viewer_window_sizing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/app/native/viewer_window.hpp"

namespace corvanta::app::native {
namespace {

TEST(ViewerWindowSizing, OpensAtThreeQuartersOfTheScreenPlusTheBar) {
  EXPECT_EQ(initial_viewer_size(ViewerExtent{1920, 1080}, 28), (ViewerExtent{1440, 838}));
  EXPECT_EQ(initial_viewer_size(std::nullopt, 28), (ViewerExtent{1280, 828}));
  // One zero dimension makes the whole monitor size unusable, so both sides fall back to 1280 by
  // 800 before the bar is added.
  EXPECT_EQ(initial_viewer_size(ViewerExtent{0, 1080}, 28), (ViewerExtent{1280, 828}));
}

TEST(ViewerWindowSizing, FitsTheVideosShape) {
  struct Case {
    const char* what;
    ViewerExtent video;
    ViewerExtent current;
    bool first;
    ViewerExtent request;
    ViewerExtent size;
  };
  const ViewerExtent monitor{1920, 1080};
  // In the first case the box is 1440 by 789: full width would need 810 of height, so 789 binds
  // and the width becomes 1403. In the second, 1403 / 1.25 is 1122, over the 1052 available, which
  // gives 1315 by 1052 plus the bar.
  const Case cases[] = {
      {"first 16:9 fit: the 75 % box's height binds", {1920, 1080}, {1440, 838}, true, {569, 348}, {1403, 817}},
      {"later fit keeps the width until the screen's height binds", {1280, 1024}, {1403, 817}, false, {520, 444},
       {1315, 1080}},
      {"portrait: the minimum width is 520", {1080, 1920}, {1403, 817}, false, {520, 952}, {592, 1080}},
      {"later fit below the limits keeps the width", {1600, 1000}, {800, 600}, false, {520, 353}, {800, 528}},
  };
  for (const Case& c : cases) {
    const ViewerFit fit = fit_viewer_size(c.video, c.current, 28, monitor, c.first);
    EXPECT_EQ(fit.size_request, c.request) << c.what;
    EXPECT_EQ(fit.default_size, c.size) << c.what;
  }
  // An unallocated window keeps its size.
  EXPECT_EQ(fit_viewer_size({1920, 1080}, {0, 0}, 28, monitor, false).default_size, (ViewerExtent{0, 0}));
}

// Both signs matter: adding 0.5 and truncating would turn -2.5 into -2, not -3.
TEST(ViewerWindowSizing, RoundsHalvesAwayFromZeroAndClamps) {
  EXPECT_EQ(viewer_round(2.5), 3);
  EXPECT_EQ(viewer_round(-2.5), -3);
  EXPECT_EQ(viewer_round(std::nan("")), 0);
  EXPECT_EQ(viewer_round(1e12), std::numeric_limits<int>::max());
  EXPECT_EQ(viewer_round(-1e12), std::numeric_limits<int>::min());
}

// Matches exact substrings, so a change in property order, spacing or number formatting fails here
// just as a changed size does. The same family list is expected for font classes 0 and 2.
TEST(ViewerStylesheet, TextSizesFollowTheInstalledFamily) {
  const std::string light = viewer_stylesheet(0);
  EXPECT_NE(light.find(".corvanta-viewer-menu button, .corvanta-viewer-menu menubutton > button { font-family: "
                       "Adwaita Sans, Inter, Ubuntu Sans, system-ui; font-size: 12.197714px;"),
            std::string::npos);
  EXPECT_NE(light.find(".cv-detail { font-family: Adwaita Sans, Inter, Ubuntu Sans, system-ui; font-size: 11.660714px;"),
            std::string::npos);
  EXPECT_NE(light.find("font-size: 10.603px"), std::string::npos);
  const std::string plain = viewer_stylesheet(2);
  EXPECT_NE(plain.find("font-size: 13px; padding: 3px 12px"), std::string::npos);
  EXPECT_NE(plain.find(".cv-row-text { font-family: Adwaita Sans, Inter, Ubuntu Sans, system-ui; font-size: 12.5px;"),
            std::string::npos);
  EXPECT_NE(plain.find(".cv-action.secondary { color: rgba(235,235,245,0.600); background: rgba(235,235,245,0.084); "
                       "border: 0.75px solid rgba(235,235,245,0.192); }"),
            std::string::npos);
}

}  // namespace
}  // namespace corvanta::app::native
