/*
 * Checks the easing curves, the evaluator's tracks and the per-thread transition time with
 * hand-picked times instead of a real clock. The curve tests compare records and sample the eased
 * values. The evaluator tests set up a record, step it at chosen milliseconds and compare the
 * frame, the channels and the flags half-way and at the end. The first step of a track only stamps
 * its start, so each sequence begins with a step at the time the later ones count from.
 */
#include "vyx/animation/animation_evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "vyx/animation/transition_time.hpp"

namespace vyx {
namespace {

// The same damping, 0.7, goes into each case, but only the spring's record keeps it. The keyboard
// curve has the same control points as ease-in-ease-out.
TEST(Curves, RecordsOfTheFrameworkCurves) {
  struct Case {
    LayoutCurve curve;
    CurveRecord record;
  };
  const Case cases[] = {
      {LayoutCurve::Linear, {CurveKind::Linear, 0, 0, 0, 0}},
      {LayoutCurve::EaseIn, {CurveKind::CubicBezier, 0.42f, 0, 1, 1}},
      {LayoutCurve::EaseOut, {CurveKind::CubicBezier, 0, 0, 0.58f, 1}},
      {LayoutCurve::EaseInEaseOut, {CurveKind::CubicBezier, 0.42f, 0, 0.58f, 1}},
      {LayoutCurve::Keyboard, {CurveKind::CubicBezier, 0.42f, 0, 0.58f, 1}},
      {LayoutCurve::Spring, {CurveKind::Spring, 0.7f, 0, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(curve_record(c.curve, 0.7f), c.record) << static_cast<int>(c.curve);
}

TEST(Curves, EndsAreFixedAndBeziersFollowTheirShape) {
  for (LayoutCurve curve : {LayoutCurve::Linear, LayoutCurve::EaseIn, LayoutCurve::EaseOut, LayoutCurve::EaseInEaseOut,
                            LayoutCurve::Spring}) {
    // The ends have to hold even for a spring without damping and for a damping that is not a
    // number.
    for (float damping : {0.0f, 0.3f, 1.0f, NAN}) {
      const CurveRecord r = curve_record(curve, damping);
      EXPECT_EQ(ease(r, 0), 0);
      EXPECT_EQ(ease(r, 1), 1);
      // Input outside 0 to 1 is clamped to the nearer end, and NaN counts as the start.
      EXPECT_EQ(ease(r, -2), 0);
      EXPECT_EQ(ease(r, 5), 1);
      EXPECT_EQ(ease(r, NAN), 0);
    }
  }
  const CurveRecord in = curve_record(LayoutCurve::EaseIn, 0);
  const CurveRecord out = curve_record(LayoutCurve::EaseOut, 0);
  const CurveRecord both = curve_record(LayoutCurve::EaseInEaseOut, 0);
  // Known values of the standard CSS curves.
  EXPECT_NEAR(ease(in, 0.5f), 0.3153f, 1e-3);
  // Ease-out mirrors ease-in, so the two values at one half add up to 1: 0.3153 + 0.6847.
  EXPECT_NEAR(ease(out, 0.5f), 0.6847f, 1e-3);
  EXPECT_NEAR(ease(both, 0.5f), 0.5f, 1e-4);
  EXPECT_NEAR(ease(both, 0.25f), 0.1291f, 1e-3);
  float previous = 0;
  // Samples in steps of 0.01 and allows equal neighbours, but no step back.
  for (int i = 1; i <= 100; ++i) {
    const float v = ease(both, i / 100.0f);
    EXPECT_GE(v, previous);
    previous = v;
  }
}

TEST(Curves, SpringOvershootsOnlyWhenUnderdamped) {
  const CurveRecord bouncy = curve_record(LayoutCurve::Spring, 0.3f);
  const CurveRecord stiff = curve_record(LayoutCurve::Spring, 1.0f);
  float bouncy_max = 0;
  float stiff_max = 0;
  for (int i = 0; i <= 1000; ++i) {
    bouncy_max = std::max(bouncy_max, ease(bouncy, i / 1000.0f));
    stiff_max = std::max(stiff_max, ease(stiff, i / 1000.0f));
  }
  // Low damping must pass the target by more than 5 percent, while damping 1 must never exceed it.
  EXPECT_GT(bouncy_max, 1.05f);
  EXPECT_LE(stiff_max, 1.0f);
  // Settled by the end, so the final snap to 1 is invisible.
  EXPECT_NEAR(ease(bouncy, 0.999f), 1, 0.01);
  EXPECT_NEAR(ease(stiff, 0.999f), 1, 0.01);
}

// Damping is 0 because a linear curve has no use for it; eased values then equal the elapsed
// fraction, which keeps the expected numbers simple.
LayoutTransitionSpec linear(float duration, float delay = 0, LayoutProperty property = LayoutProperty::Opacity) {
  return {LayoutCurve::Linear, 0, duration, delay, property};
}

TEST(Evaluator, FrameTrackMovesFromItsStartFrameAfterTheDelay) {
  AnimationEvaluator evaluator;
  AnimationRecord record;
  record.frame.timing = running_timing(linear(100, 50));
  record.frame.from = {0, 0, 10, 10};
  record.frame.to = {100, 40, 30, 10};
  Rect frame = record.frame.from;
  Style style;

  // The first step stamps the start; the delay holds the start frame.
  StepFlags f = evaluator.step(record, frame, style, 1000);
  EXPECT_EQ(frame, (Rect{0, 0, 10, 10}));
  EXPECT_FALSE(f.size_changed);
  EXPECT_FALSE(f.all_done);
  // 40 ms after the start the 50 ms delay still has 10 ms to go, so the frame must not move.
  evaluator.step(record, frame, style, 1040);
  EXPECT_EQ(frame, (Rect{0, 0, 10, 10}));

  // 100 ms after the start, less the delay, is 50 of 100 ms: x is 50, y is 20, the width is 10 +
  // 20 × 0.5 = 20 and the height stays 10.
  f = evaluator.step(record, frame, style, 1100);
  EXPECT_EQ(frame, (Rect{50, 20, 20, 10}));
  EXPECT_TRUE(f.size_changed);

  f = evaluator.step(record, frame, style, 1150);
  EXPECT_EQ(frame, record.frame.to);
  EXPECT_TRUE(f.all_done);
  EXPECT_FALSE(f.exit_finished);
  EXPECT_FALSE(record.frame.timing.running());
}

// The negative duration and the NaN delay both become 0, so the first step, which also stamps the
// start, already lands on the end frame.
TEST(Evaluator, ZeroOrNegativeTimingsFinishOnTheFirstStep) {
  AnimationEvaluator evaluator;
  AnimationRecord record;
  record.frame.timing = running_timing({LayoutCurve::EaseOut, 0, -5, NAN, LayoutProperty::Opacity});
  EXPECT_EQ(record.frame.timing.duration_ms, 0);
  EXPECT_EQ(record.frame.timing.delay_ms, 0);
  record.frame.to = {1, 2, 3, 4};
  Rect frame;
  EXPECT_TRUE(evaluator.step(record, frame, Style{}, 5).all_done);
  EXPECT_EQ(frame, (Rect{1, 2, 3, 4}));
}

TEST(Evaluator, AppearAndExitDrivePresence) {
  struct Case {
    const char* name;
    LayoutProperty property;
    bool exiting;
    float half_opacity;
    float half_scale;
  };
  const Case cases[] = {
      {"fade in", LayoutProperty::Opacity, false, 0.5f, 1},
      {"grow in", LayoutProperty::Scale, false, 0.5f, 0.505f},
      {"fade out", LayoutProperty::Opacity, true, 0.5f, 1},
      {"shrink out", LayoutProperty::Scale, true, 0.5f, 0.505f},
  };
  // The half-way scale of 0.505 is the middle between a least scale of 0.01 and 1. Growing and
  // shrinking meet there, so both directions expect the same numbers.
  AnimationEvaluator evaluator;
  for (const auto& c : cases) {
    AnimationRecord record;
    if (c.exiting) {
      evaluator.begin_exit(record, linear(200, 0, c.property));
      EXPECT_TRUE(record.exiting) << c.name;
    } else {
      // An appearance is set up by hand, starting from the hidden values; only exits have a method
      // of their own.
      record.presence.timing = running_timing(linear(200, 0, c.property));
      record.presence.property = c.property;
      record.opacity = 0;
      record.scale = c.property == LayoutProperty::Scale ? kPresenceMinScale : 1;
    }
    Rect frame;
    evaluator.step(record, frame, Style{}, 0);
    evaluator.step(record, frame, Style{}, 100);
    EXPECT_NEAR(record.opacity, c.half_opacity, 1e-4) << c.name;
    EXPECT_NEAR(record.scale, c.half_scale, 1e-4) << c.name;
    const StepFlags done = evaluator.step(record, frame, Style{}, 200);
    EXPECT_EQ(done.exit_finished, c.exiting) << c.name;
    EXPECT_TRUE(done.all_done) << c.name;
    // Both ends leave the view fully shown: an exited view may come back.
    EXPECT_EQ(record.opacity, 1) << c.name;
    EXPECT_EQ(record.scale, 1) << c.name;
    EXPECT_FALSE(record.exiting) << c.name;
  }
}

TEST(Evaluator, StyleAndTextTracksDriveTheirChannels) {
  AnimationEvaluator evaluator;
  EXPECT_FALSE(evaluator.style_transition(Style{}, Style{.opacity = 0.5f}, false));
  EXPECT_FALSE(evaluator.text_transition(TextContent{.text = "a"}, TextContent{.text = "b"}, Style{}, false));

  AnimationRecord record;
  evaluator.put_style_transition(record, {running_timing(linear(100)), AnimatedChannel::Rotation, 0, 1});
  evaluator.put_text_transition(record, {0, {running_timing(linear(100)), AnimatedChannel::OffsetFactor, 1, 0}});
  Rect frame;
  evaluator.step(record, frame, Style{}, 0);
  evaluator.step(record, frame, Style{}, 50);
  EXPECT_FLOAT_EQ(record.rotation, 0.5f);
  EXPECT_FLOAT_EQ(record.offset_factor, 0.5f);

  // A retargeting text change keeps the running transition's clock.
  evaluator.put_text_transition(record, {2, {running_timing(linear(1000)), AnimatedChannel::OffsetFactor, 5, -1}});
  evaluator.step(record, frame, Style{}, 75);
  // The old clock runs on, so 75 of 100 ms have passed; from 1 towards the new end −1 that gives 1
  // − 1.5 = −0.5. The new track's duration of 1000 and start of 5 are ignored.
  EXPECT_FLOAT_EQ(record.offset_factor, 1 - 0.75f * 2);

  // Clearing a style transition half-way puts its channel back to rest.
  evaluator.clear_style_transition(record);
  EXPECT_EQ(record.rotation, 0);
  EXPECT_FALSE(record.style.timing.running());
  // The cleared style track no longer counts, so the record is idle as soon as the text track ends
  // at 100.
  EXPECT_TRUE(evaluator.step(record, frame, Style{}, 100).all_done);
  EXPECT_EQ(record.offset_factor, -1);
}

TEST(TransitionTime, BelongsToTheThreadThatSetIt) {
  set_transition_time(1200);
  // Starts at 1 so that the 0 expected below can only come from the other thread's read.
  uint64_t seen_elsewhere = 1;
  std::thread other([&] {
    seen_elsewhere = transition_time();
    set_transition_time(77);
  });
  // Joining first makes the other thread's write visible here and ensures that its 77 was set
  // before this thread's value is checked.
  other.join();
  EXPECT_EQ(seen_elsewhere, 0u);
  EXPECT_EQ(transition_time(), 1200u);
  // Puts the value back to 0 for tests that run later on this thread.
  set_transition_time(0);
}

}  // namespace
}  // namespace vyx
