// Timers on the engine's executor and the layout animation a batch carries.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "vyx/animation/transition_time.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/engine/one_shot_timer.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using namespace std::chrono_literals;

// Adds one instead of setting 1, so a second resumption would show as 2. The signal is taken by
// value and thus lives in the coroutine frame across the wait.
Task timer_then_set(std::chrono::milliseconds delay, Signal<int> done) {
  co_await OneShotTimer(delay);
  done.set(done.get_untracked() + 1);
}

TEST(OneShotTimer, ResumesItsTaskOnceTheDelayHasPassed) {
  testing::Harness h;
  Signal<int> done = h.signal(0);
  const auto start = TimerClock::now();
  h.act([&] { spawn_local(timer_then_set(300ms, done)); });
  EXPECT_EQ(done.get_untracked(), 0) << "the task waits for its timer";
  ASSERT_TRUE(h.ctx.next_timer_deadline());
  // Ends when the task has resumed, or when run_next_timer reports false, so a lost timer fails
  // the expectations below instead of looping forever.
  while (done.get_untracked() == 0 && h.run_next_timer()) {
  }
  EXPECT_EQ(done.get_untracked(), 1);
  EXPECT_GE(TimerClock::now() - start, 300ms);
  EXPECT_FALSE(h.ctx.next_timer_deadline()) << "a fired timer is gone";
}

TEST(OneShotTimer, ATaskEndedWhileItWaitsLeavesNoTimer) {
  testing::Harness h;
  Signal<int> done = h.signal(0);
  // The task is spawned under a child scope so that it can be ended alone, while the harness and
  // its root scope live on.
  Scope page = h.ctx.root_scope().run([] { return create_scope(); });
  // Ten seconds is far longer than the test runs, so the timer can vanish only through the
  // dispose.
  page.run_action([&] { spawn_local(timer_then_set(10s, done)); });
  h.update();
  ASSERT_TRUE(h.ctx.next_timer_deadline());
  page.dispose();
  h.update();
  EXPECT_FALSE(h.ctx.next_timer_deadline());
  EXPECT_EQ(done.get_untracked(), 0);
}

TEST(OneShotTimer, TheEngineLoopWakesForItWithoutAnyMessage) {
  auto host = std::make_shared<testing::HeadlessHost>();
  // Declared before the handle and therefore destroyed after it, as the task keeps a reference to
  // it.
  std::promise<void> fired;
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&](EngineContext&) {
            // The promise is passed as a parameter, not captured: parameters are kept in the
            // coroutine frame, while captures would die with the temporary lambda at the end of
            // this statement.
            spawn_local([](std::promise<void>& done) -> Task {
              co_await OneShotTimer(20ms);
              done.set_value();
            }(fired));
          },
      .sink = host});
  ASSERT_TRUE(handle);
  EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

// Mounts a page whose "Held" part appears once shown is true. The outer view exists from the first
// mount, so a batch that shows the part creates just its column and the view inside.
struct BatchAnimatedPage {
  BatchAnimatedPage() {
    hold = h.signal(false);
    shown = h.signal(false);
    h.mount(component("Page", [this]() -> RenderFn {
      Signal<bool> held = hold;
      return [this, held]() -> Element {
        Element root = column().child(view().id("outer"));
        if (!shown.get()) return root;
        return root.child(component("Held", [this, held]() -> RenderFn {
          // The hook must be in place before the next line reads transition_time(), because that
          // reading is what the tests check.
          provide_transition_hook([held] { return held.get_untracked(); });
          seen_inside = transition_time();
          return [] { return column().child(view()); };
        }));
      };
    }));
  }
  // The operations of the last batch, with the animation each ran under.
  std::vector<std::pair<const char*, bool>> last_batch_kinds() const {
    std::vector<std::pair<const char*, bool>> out;
    // Carries over from one operation to the next: a SetLayoutAnimation applies to the creates
    // after it until another replaces it, and one without a create config turns it off.
    bool animated = false;
    for (const HostOp& op : h.host->batches.back()) {
      if (const auto* set = std::get_if<op::SetLayoutAnimation>(&op)) {
        animated = set->config.create.has_value();
      } else if (std::holds_alternative<op::CreateView>(op)) {
        out.emplace_back("create", animated);
      }
    }
    return out;
  }
  testing::Harness h;
  Signal<bool> hold;
  Signal<bool> shown;
  // Starts at a value neither test expects, so a part that never ran can't pass for a reading of
  // 0.
  uint64_t seen_inside = 99;
};

// The 20 counts towards the transition time along with ms: 180 gives the 200 expected below.
LayoutAnimationConfig batch_fade_in(float ms) {
  LayoutAnimationConfig config;
  config.create = LayoutTransitionSpec{LayoutCurve::EaseOut, 0, ms, 20, LayoutProperty::Opacity};
  return config;
}

// The time is 200 inside act, both right after animate_batch and while the new part is set up, and
// 0 again once act returns.
TEST(BatchAnimation, SetsTheTransitionTimeUntilItsBatchGoesOut) {
  BatchAnimatedPage page;
  page.h.act([&] {
    page.h.ctx.animate_batch(batch_fade_in(180));
    EXPECT_EQ(transition_time(), 200u) << "delay and duration";
    page.shown.set(true);
  });
  EXPECT_EQ(page.seen_inside, 200u);
  EXPECT_EQ(transition_time(), 0u);
  const auto kinds = page.last_batch_kinds();
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_TRUE(kinds[0].second && kinds[1].second) << "the new views appear animated";

  // A batch without an animation carries none.
  page.h.act([&] { page.shown.set(false); });
  for (const HostOp& op : page.h.host->batches.back()) EXPECT_FALSE(std::holds_alternative<op::SetLayoutAnimation>(op));
  // A config that lasts nothing is no animation.
  page.h.act([&] { page.h.ctx.animate_batch(LayoutAnimationConfig{}); });
  EXPECT_EQ(transition_time(), 0u);
}

// The same steps with the hook answering true: the part reads 0 although the batch has an
// animation, and its two creates must not run under a create config.
TEST(BatchAnimation, AHeldHookHidesTheTransitionAndItsViewsCarryNone) {
  BatchAnimatedPage page;
  page.h.act([&] {
    page.hold.set(true);
    page.h.ctx.animate_batch(batch_fade_in(100));
    page.shown.set(true);
  });
  EXPECT_EQ(page.seen_inside, 0u);
  const auto kinds = page.last_batch_kinds();
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_FALSE(kinds[0].second || kinds[1].second);
}

}  // namespace
}  // namespace vyx
