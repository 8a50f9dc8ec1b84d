/*
 * Checks the budget's accounting through grants, refusals, shared handles and releases, then the
 * texture slots that draw on it. Most tests use the viewer's real limits and read the counters
 * back, so that a partly applied request would be noticed. The waker and the broken lock are
 * driven directly, without threads.
 */
#include "desktop/platform/decoder/frame_budget.hpp"

#include <gtest/gtest.h>

#include "desktop/platform/decoder/texture_slot.hpp"

namespace corvanta::viewer {

// Reaches the private counter lock as a friend of FrameBudget and marks it poisoned, as if a
// holder had failed.
struct FrameBudgetTestAccess {
  static void poison(FrameBudget& budget) { budget.counters_.lock_ignoring_poison().poison(); }
};

namespace {

// 58982400 bytes; four of these are 235929600, which fills the viewer's `decode_bytes` exactly.
constexpr uint64_t k4kFrame = 3840ull * 3840 * 4;

std::shared_ptr<FrameBudget> viewer_budget(int* wakes = nullptr) {
  ReleaseWaker waker;
  // The lambda keeps the raw pointer, so the caller's counter has to live as long as the waker can
  // be called.
  if (wakes) waker = std::make_shared<const std::function<void()>>([wakes] { ++*wakes; });
  return FrameBudget::create(kViewerDecoderLimits, waker);
}

TEST(FrameBudget, AFifthLargestFrameIsRefusedWholeAndReleaseGivesBack) {
  auto budget = viewer_budget();
  std::vector<BudgetReservation> held;
  for (int i = 0; i < 4; ++i) {
    auto taken = budget->reserve({1, k4kFrame, 1, k4kFrame});
    // The outer value is missing when the lock is broken, the inner one when the amounts do not
    // fit.
    ASSERT_TRUE(taken && *taken);
    held.push_back(**taken);
  }
  EXPECT_EQ(*budget->counters(), (BudgetAmounts{4, 235929600, 4, 235929600}));
  auto fifth = budget->reserve({1, k4kFrame, 1, k4kFrame});
  ASSERT_TRUE(fifth);
  // The fifth frame exceeds both frame counts and `decode_bytes`. Its display bytes alone would
  // still fit, 294912000 of 353894400, yet they must not be counted.
  EXPECT_FALSE(*fifth);
  EXPECT_EQ(*budget->counters(), (BudgetAmounts{4, 235929600, 4, 235929600}));

  // A copy of a reservation keeps it; the last holder gives it back.
  BudgetReservation copy = held.back();
  held.pop_back();
  EXPECT_EQ(budget->counters()->frames_a, 4u);
  // Assigning over `copy` drops the last handle on the fourth reservation. The first one now has
  // two handles but is still counted once.
  copy = held.front();
  EXPECT_EQ(*budget->counters(), (BudgetAmounts{3, 3 * k4kFrame, 3, 3 * k4kFrame}));
}

TEST(FrameBudget, AnAmountOverAnyOneLimitTakesNothing) {
  const BudgetAmounts over_one[] = {
      {5, 0, 0, 0},
      {0, 235929601, 0, 0},
      {0, 0, 5, 0},
      {0, 0, 0, 353894401},
      {1, UINT64_MAX, 0, 0},
  };
  auto budget = viewer_budget();
  // The non-zero base matters for the last row: 10 + UINT64_MAX wraps to 9, which would pass a
  // plain comparison with the limit.
  auto base = budget->reserve({1, 10, 1, 10});
  ASSERT_TRUE(base && *base);
  for (const auto& amounts : over_one) {
    auto taken = budget->reserve(amounts);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    EXPECT_EQ(*budget->counters(), (BudgetAmounts{1, 10, 1, 10}));
  }
}

TEST(FrameBudget, ZeroLimitsFitNothing) {
  DecoderLimits limits = kViewerDecoderLimits;
  limits.display_bytes = 0;
  auto budget = FrameBudget::create(limits);
  // Nothing is requested, so the refusal comes from the zero limit and not from a lack of room.
  auto taken = budget->reserve({0, 0, 0, 0});
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
}

TEST(FrameBudget, AnArmedReleaseWakesOnce) {
  int wakes = 0;
  auto budget = viewer_budget(&wakes);
  auto first = budget->reserve({1, 1, 1, 1});
  auto second = budget->reserve({1, 1, 1, 1});
  ASSERT_TRUE(first && *first && second && *second);

  // Resets the optional inside the result, which drops the sole handle and gives the amounts back
  // at once.
  first->reset();
  EXPECT_EQ(wakes, 0) << "not armed";
  budget->set_release_armed(true);
  second->reset();
  EXPECT_EQ(wakes, 1);
  budget->notify_release();
  EXPECT_EQ(wakes, 1) << "a second release before re-arming calls nothing";

  int replaced = 0;
  budget->set_release_waker(std::make_shared<const std::function<void()>>([&] { ++replaced; }));
  budget->set_release_armed(true);
  // Called directly because no reservation is left to release; give_back ends in this same call.
  budget->notify_release();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(replaced, 1);
}

TEST(FrameBudget, ABrokenCounterLockIsDeviceLostButReleasesStillCount) {
  auto budget = viewer_budget();
  auto held = budget->reserve({1, 100, 1, 100});
  ASSERT_TRUE(held && *held);
  FrameBudgetTestAccess::poison(*budget);
  EXPECT_EQ(budget->reserve({1, 1, 1, 1}).error(), DecoderError::DeviceLost);
  EXPECT_EQ(budget->counters().error(), DecoderError::DeviceLost);
  EXPECT_EQ(create_texture_slot(budget, 16, 16).error(), DecoderError::DeviceLost);
  // give_back takes the lock despite the poison, so dropping this handle still subtracts its
  // amounts.
  held->reset();
}

TEST(TextureSlot, ReservesTwoRoundedStagingRowsPerLine) {
  EXPECT_EQ(rounded_stride(1920), 7680u);
  // 4 × 1366 is 5464, which rounds up to 22 × 256 = 5632. A width of 1920 gives 7680, already a
  // multiple of 256, and stays as it is.
  EXPECT_EQ(rounded_stride(1366), 5632u);
  EXPECT_EQ(rounded_stride(1), 256u);

  auto budget = viewer_budget();
  auto slot = create_texture_slot(budget, 3840, 2160);
  ASSERT_TRUE(slot && *slot);
  // Two buffers of 2160 rows at 15360 bytes make 66355200. The slot takes display bytes alone and
  // leaves the frame counts untouched.
  EXPECT_EQ((**slot)->reservation().amounts(), (BudgetAmounts{0, 0, 0, 66355200}));
  EXPECT_EQ(budget->counters()->bytes_b, 66355200u);
  slot->reset();
  EXPECT_EQ(budget->counters()->bytes_b, 0u);
}

TEST(TextureSlot, SidesOutsideTheRangeAreInvalidAndAFullBudgetGivesNone) {
  auto budget = viewer_budget();
  // Texture sides of 3841 are already too long, although a decoded frame's layout may have sides
  // up to 8192.
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {3841u, 10u}, {10u, 3841u}})
    EXPECT_EQ(create_texture_slot(budget, w, h).error(), DecoderError::InvalidData) << w << "x" << h;

  DecoderLimits small = kViewerDecoderLimits;
  // The slot needs 2 × 7680 × 1080 = 16588800 bytes, and the limit is one byte short of that. The
  // size itself is valid, so the result is an empty optional and not an error.
  small.display_bytes = 2 * 7680 * 1080 - 1;
  auto tight = FrameBudget::create(small);
  auto none = create_texture_slot(tight, 1920, 1080);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace corvanta::viewer
