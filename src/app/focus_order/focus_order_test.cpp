#include "src/app/focus_order/focus_order.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::focus_order {
namespace {

TEST(FocusOrder, MergedOrderTakesReportedPositionsOnceThenTheRest) {
  EXPECT_EQ(merged_order(4, {2, 0}), (std::vector<std::size_t>{2, 0, 1, 3}));
  EXPECT_EQ(merged_order(3, {1, 1, 7, 0}), (std::vector<std::size_t>{1, 0, 2}));
  EXPECT_EQ(merged_order(2, {}), (std::vector<std::size_t>{0, 1}));
}

TEST(FocusOrder, CandidatesSkipUnmountedEntriesAndKnowTheirGroup) {
  using M = FocusMarker;
  std::vector<OrderSlot> slots = {
      {M::Item, true, true},         // 0: before any group
      {M::GroupStart, true, false},  // 1
      {M::Item, true, true},         // 2: in the group
      {M::Item, false, true},        // 3: not mounted
      {M::GroupEnd, true, false},    // 4
      {M::Item, true, true},         // 5: after the group
      {M::GroupStart, true, false},  // 6
      {M::Item, true, true},         // 7
      {M::GroupEnd, false, false},   // 8: unmounted end: open to the end
      {M::Item, true, true},         // 9
      {M::Item, true, false},        // 10: no item
  };
  std::vector<Candidate> got = focus_candidates(slots);
  std::vector<std::pair<std::size_t, bool>> seen;
  for (const Candidate& c : got) seen.emplace_back(c.entry, c.in_group);
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, bool>>{{0, false}, {2, true}, {5, false}, {7, true}, {9, true}}));
}

TEST(FocusOrder, MovesWrapAndEnterAtEitherEnd) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> current;
    uint8_t direction;
    std::optional<std::size_t> expected;
  };
  for (const Case& c : std::vector<Case>{{3, std::nullopt, kForward, 0},
                                         {3, std::nullopt, kBackward, 2},
                                         {3, 2, kForward, 0},
                                         {3, 0, kBackward, 2},
                                         {3, 1, kForward, 2},
                                         {0, std::nullopt, kForward, std::nullopt}}) {
    EXPECT_EQ(focus_order(c.count, c.current, c.direction), c.expected) << c.count << " " << int(c.direction);
  }
}

TEST(FocusOrder, ScrollKeepsATwelvePixelMargin) {
  struct Case {
    float offset, viewport, rel, height;
    std::optional<float> expected;
  };
  for (const Case& c : std::vector<Case>{
           {50, 100, 5, 20, 43},              // too close to the top
           {5, 100, 5, 20, 0},                // never above the content
           {0, 100, 12, 20, std::nullopt},    // exactly 12 px: only the bottom counts
           {0, 100, 12, 90, 14},              // at exactly 12 px only the bottom edge counts
           {0, 100, 13, 90, 1},               // taller than the view less 24: align the top
           {0, 100, 70, 20, 2},               // bottom inside the margin
           {0, 100, 40, 20, std::nullopt}}) {
    EXPECT_EQ(scroll_target(c.offset, c.viewport, c.rel, c.height), c.expected) << c.rel << " " << c.height;
  }
}

}  // namespace
}  // namespace corvanta::app::focus_order
