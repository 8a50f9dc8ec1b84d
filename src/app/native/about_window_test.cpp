/*
 * Checks the caption that a click on the version line should give, from a table of lock state,
 * unlock flag and run length.
 */
#include "src/app/native/about_window.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::native {
namespace {

TEST(MeterClickCaption, CountsDownTheLastTenAndConfirmsTheUnlock) {
  struct Case {
    bool unlocked_before;
    bool unlocks;
    uint32_t run;
    std::optional<std::string> want;
  };
  // The count shown is twenty less the run: 20 - 18 = 2, and 20 - 19 = 1 takes the singular. Run 9
  // falls just short of the countdown.
  const Case cases[] = {
      {false, false, 1, std::nullopt},
      {false, false, 9, std::nullopt},
      {false, false, 10, "10 more clicks to enable the detailed meter"},
      {false, false, 18, "2 more clicks to enable the detailed meter"},
      {false, false, 19, "1 more click to enable the detailed meter"},
      {false, true, 0, "Detailed meter enabled"},
      {true, false, 15, std::nullopt},
      {true, true, 0, "Detailed meter already enabled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meter_click_caption(c.unlocked_before, c.unlocks, c.run), c.want)
        << c.unlocked_before << " " << c.unlocks << " " << c.run;
  }
}

}  // namespace
}  // namespace corvanta::app::native
