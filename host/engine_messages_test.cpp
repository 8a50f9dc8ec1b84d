#include "host/engine_messages.hpp"

#include <gtest/gtest.h>

namespace vyx::host {
namespace {

TEST(ViewportRecord, ReportsInsetsFirstThenSizeOnlyChanges) {
  const EdgeInsets a{10, 0, 20, 0};
  const EdgeInsets b{0, 0, 20, 0};
  struct Step {
    EdgeInsets insets;
    float width;
    float height;
    ViewportChange expected;
  };
  const Step steps[] = {
      {a, 0, 100, ViewportChange::Unchanged},  // a screen of width 0 reports nothing, and is not kept
      {a, 300, 100, ViewportChange::InsetsChanged},
      {a, 300, 100, ViewportChange::Unchanged},
      {a, 320, 100, ViewportChange::SizeChanged},
      {b, 320, 100, ViewportChange::InsetsChanged},
      {b, -1, 100, ViewportChange::Unchanged},
      {b, 320, 100, ViewportChange::Unchanged},
  };
  ViewportRecord record;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(update_viewport(record, steps[i].insets, steps[i].width, steps[i].height), steps[i].expected) << i;
  }
}

}  // namespace
}  // namespace vyx::host
