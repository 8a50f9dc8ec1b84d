// Layout animations of appearing, moving and disappearing views, driven by
// the views' own frame clocks on the test display; checked by the states
// they pass through and end in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "host/animation/layout_animation.hpp"
#include "tests/support/batch_surface.hpp"

namespace vyx::host {
namespace {

// Applies op batches that carry a layout animation setting and follows the animation record of the
// views they touch. A batch leaves a view with a record or without one; frame ticks then move the
// record on and drop it at the end, and the tests watch this by polling under run_until. They read
// values in between as well as the end state, because a change that jumped to its end would
// otherwise pass. The last fixture adds an evaluator of its own, which decides on transitions for
// style and text changes.
constexpr LayoutTransitionSpec kQuick{LayoutCurve::Linear, 0, 200, 0, LayoutProperty::Opacity};
constexpr LayoutTransitionSpec kGrow{LayoutCurve::EaseOut, 0, 200, 0, LayoutProperty::Scale};
// Long enough that a loaded machine still draws a frame in the middle of it.
constexpr LayoutTransitionSpec kSlowFade{LayoutCurve::Linear, 0, 3000, 0, LayoutProperty::Opacity};

// The setting for one batch. An empty entry makes that sort of change, appearing, moving or
// leaving, take effect at once.
op::SetLayoutAnimation animate(std::optional<LayoutTransitionSpec> create, std::optional<LayoutTransitionSpec> update,
                               std::optional<LayoutTransitionSpec> remove) {
  return op::SetLayoutAnimation{{create, update, remove}};
}

op::SetFrame frame_op(uint32_t id, Rect r) { return op::SetFrame{r.x, r.y, r.width, r.height, id}; }

class LayoutAnimation : public testing::BatchSurface {
 protected:
  // A view under `parent`, laid out at `frame`, in a batch of its own.
  void shown(uint32_t id, Rect frame, uint32_t parent = 1, ViewKind kind = ViewKind::Plain) {
    // Without a setting in the batch the view appears at once, so a test starts from a view at
    // rest.
    run({op::CreateView{id, kind}, op::InsertChild{.parent = parent, .child = id}, frame_op(id, frame)});
  }
  // A copy, so a record taken now can be compared with a later one. It is empty when nothing
  // animates.
  std::optional<AnimationRecord> record(VyxView* v) { return view_state(v)->animation; }
  // The frame the view has at this moment; while it moves, the target is found through
  // animation_end_frame().
  Rect frame(VyxView* v) { return view_state(v)->frame; }
  // Waits for the record to go, for at most five seconds, and returns whether it did.
  bool done(VyxView* v) {
    return testing::run_until([&] { return !view_state(v)->animation; }, std::chrono::seconds(5));
  }
};

TEST_F(LayoutAnimation, FramesMoveFromTheOldToTheNewFrame) {
  run({animate(std::nullopt, kQuick, std::nullopt), op::CreateView{10, ViewKind::Plain},
       op::InsertChild{.parent = 1, .child = 10}, frame_op(10, {0, 0, 40, 20})});
  VyxView* v = view(10);
  // The first frame is where the view starts: nothing to move from.
  EXPECT_FALSE(record(v));
  EXPECT_EQ(frame(v), (Rect{0, 0, 40, 20}));

  const Rect target{100, 40, 80, 20};
  run({animate(std::nullopt, kQuick, std::nullopt), frame_op(10, target)});
  // Right after the batch the view still stands at its old frame. The target is known, but
  // movement begins with the frame clock.
  ASSERT_TRUE(record(v));
  EXPECT_TRUE(record(v)->ticking());
  EXPECT_EQ(frame(v), (Rect{0, 0, 40, 20}));
  EXPECT_EQ(animation_end_frame(v), target);

  // The start time is not set in the batch but at a later tick. Comparing start_ms before that
  // would prove nothing.
  ASSERT_TRUE(testing::run_until([&] { return record(v) && record(v)->frame.timing.started(); }));
  const AnimationRecord started = *record(v);
  // Heading there already: the same frame again changes nothing.
  run({animate(std::nullopt, kQuick, std::nullopt), frame_op(10, target)});
  // A restart would take a new start time and the frame reached so far as its origin.
  EXPECT_EQ(record(v)->frame.timing.start_ms, started.frame.timing.start_ms);
  EXPECT_EQ(record(v)->frame.from, started.frame.from);

  bool between = false;
  ASSERT_TRUE(testing::run_until([&] {
    const Rect f = frame(v);
    // Position and size must both be strictly between their ends in one reading; halfway, x is 50
    // and the width 60. The flag is kept across polls because the last poll sees the finished
    // frame.
    between = between || (f.x > 0 && f.x < 100 && f.width > 40 && f.width < 80);
    return !record(v);
  }));
  EXPECT_TRUE(between);
  EXPECT_EQ(frame(v), target);
  EXPECT_FALSE(animation_end_frame(v));
}

TEST_F(LayoutAnimation, ASettingLastsOneBatch) {
  shown(10, {0, 0, 40, 20});
  // The setting is used up by this batch although nothing in it changes, so the move and the
  // removal after it are immediate.
  run({animate(kQuick, kQuick, kQuick)});
  run({frame_op(10, {50, 0, 40, 20})});
  EXPECT_FALSE(record(view(10)));
  EXPECT_EQ(frame(view(10)), (Rect{50, 0, 40, 20}));
  run({op::RemoveChild{10}});
  EXPECT_EQ(gtk_widget_get_parent(widget(10)), nullptr);
}

TEST_F(LayoutAnimation, ReducedMotionMakesEveryChangeImmediate) {
  surface_->display.reduce_motion = true;
  shown(10, {0, 0, 40, 20});
  // All three sorts of change in one batch. View 10 takes its new frame before it is removed,
  // which shows that the ops are carried out in full, just without movement.
  run({animate(kQuick, kQuick, kQuick), op::CreateView{11, ViewKind::Plain}, op::InsertChild{.parent = 1, .child = 11},
       frame_op(10, {50, 0, 40, 20}), op::RemoveChild{10}});
  EXPECT_FALSE(record(view(11)));
  EXPECT_FALSE(record(view(10)));
  EXPECT_EQ(frame(view(10)), (Rect{50, 0, 40, 20}));
  EXPECT_EQ(gtk_widget_get_parent(widget(10)), nullptr);
}

TEST_F(LayoutAnimation, NewViewsFadeOrGrowIn) {
  run({animate(kSlowFade, std::nullopt, std::nullopt), op::CreateView{10, ViewKind::Plain},
       op::InsertChild{.parent = 1, .child = 10}, frame_op(10, {0, 0, 40, 20})});
  VyxView* faded = view(10);
  ASSERT_TRUE(record(faded));
  // The starting point is already in place when the batch ends, so the view is not drawn fully
  // opaque for a frame first. Fading leaves the scale at 1.
  EXPECT_EQ(record(faded)->opacity, 0);
  EXPECT_EQ(record(faded)->scale, 1);
  float seen = 0;
  ASSERT_TRUE(testing::run_until([&] {
    if (auto r = record(faded); r && r->opacity > 0 && r->opacity < 1) seen = r->opacity;
    // Also ends when the record is gone, so a fade that skipped its middle fails at the check
    // below and not by running out of time.
    return seen > 0 || !record(faded);
  }));
  EXPECT_GT(seen, 0) << "no frame showed the view part faded in";

  // This view gets no frame at all: being inserted is enough to start its entrance. Growing begins
  // at the smallest presence scale and at opacity 0.
  run({animate(kGrow, std::nullopt, std::nullopt), op::CreateView{11, ViewKind::Plain},
       op::InsertChild{.parent = 1, .child = 11}});
  ASSERT_TRUE(record(view(11)));
  EXPECT_EQ(record(view(11))->opacity, 0);
  EXPECT_EQ(record(view(11))->scale, kPresenceMinScale);
  EXPECT_TRUE(done(view(11)));

  // A view laid out before it is inserted is just shown.
  run({animate(kQuick, std::nullopt, std::nullopt), op::CreateView{12, ViewKind::Plain}, frame_op(12, {0, 0, 9, 9}),
       op::InsertChild{.parent = 1, .child = 12}});
  EXPECT_FALSE(record(view(12)));
}

TEST_F(LayoutAnimation, RemovedViewsStayUntargetableUntilTheirExitEnds) {
  shown(10, {0, 0, 40, 20});
  GtkWidget* w = widget(10);
  run({animate(std::nullopt, std::nullopt, kGrow), op::RemoveChild{10}});
  // The widget keeps its parent while it leaves, since it could not be drawn otherwise, but
  // pointer input must already pass it by.
  EXPECT_EQ(gtk_widget_get_parent(w), widget(1));
  EXPECT_FALSE(gtk_widget_get_can_target(w));
  ASSERT_TRUE(record(view(10)));
  EXPECT_TRUE(record(view(10))->exiting);

  float smallest = 1;
  ASSERT_TRUE(testing::run_until([&] {
    // The record disappears together with the parent, so a default one fills in for that last
    // reading.
    smallest = std::min(smallest, view_state(view(10))->animation.value_or(AnimationRecord{}).scale);
    return gtk_widget_get_parent(w) == nullptr;
  }));
  EXPECT_LT(smallest, 1);
  // Input is given back at the end, or a view that is inserted again could not be clicked.
  EXPECT_TRUE(gtk_widget_get_can_target(w));
  EXPECT_FALSE(record(view(10)));

  // Still registered: it can come back, fully shown.
  run({op::InsertChild{.parent = 1, .child = 10}});
  EXPECT_EQ(gtk_widget_get_parent(w), widget(1));
}

TEST_F(LayoutAnimation, AViewPutBackDuringItsExitReturnsWhole) {
  shown(10, {0, 0, 40, 20});
  GtkWidget* w = widget(10);
  constexpr LayoutTransitionSpec kSlow{LayoutCurve::Linear, 0, 300, 0, LayoutProperty::Scale};
  run({animate(std::nullopt, std::nullopt, kSlow), op::RemoveChild{10}});
  // Waits until the view has visibly shrunk, so that the scale of 1 after it is put back is a real
  // return.
  ASSERT_TRUE(testing::run_until([&] { return record(view(10)) && record(view(10))->scale < 0.9f; }));
  run({op::InsertChild{.parent = 1, .child = 10}});
  ASSERT_TRUE(record(view(10)));
  // The record is still there but no longer an exit. Opacity and scale go back to 1 at once, and a
  // later tick clears the record.
  EXPECT_FALSE(record(view(10))->exiting);
  EXPECT_EQ(record(view(10))->opacity, 1);
  EXPECT_EQ(record(view(10))->scale, 1);
  EXPECT_TRUE(gtk_widget_get_can_target(w));
  EXPECT_TRUE(done(view(10)));
  // Its exit would have ended by now.
  testing::run_until([] { return false; }, std::chrono::milliseconds(350));
  EXPECT_EQ(gtk_widget_get_parent(w), widget(1));
}

TEST_F(LayoutAnimation, ADeletedViewLivesUntilItsExitEnds) {
  shown(10, {0, 0, 40, 20});
  GtkWidget* w = widget(10);
  // GObject sets the variable to null when the widget is destroyed, so w itself tells whether it
  // is still alive.
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&w));
  run({animate(std::nullopt, std::nullopt, kQuick), op::RemoveChild{10}, op::DeleteView{10}});
  // The registry forgets the id at once; the widget lives on in its parent until the exit ends.
  EXPECT_EQ(view(10), nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(gtk_widget_get_parent(w), widget(1));
  ASSERT_TRUE(testing::run_until([&] { return w == nullptr; }));

  // Without a delete transition it goes at once.
  shown(11, {0, 0, 40, 20});
  GtkWidget* plain = widget(11);
  g_object_add_weak_pointer(G_OBJECT(plain), reinterpret_cast<gpointer*>(&plain));
  run({op::DeleteView{11}});
  // Read straight after run(), so the widget has to be destroyed within the batch.
  EXPECT_EQ(plain, nullptr);
}

TEST_F(LayoutAnimation, AChildLeavesWithItsExitingParent) {
  shown(10, {0, 0, 100, 100});
  shown(11, {10, 10, 40, 20}, 10);
  GtkWidget* parent = widget(10);
  GtkWidget* child = widget(11);
  // The child is removed first and its parent second in the same batch, so for a moment both are
  // leaving. Just the parent may fade; if the child faded too, it would be dimmed twice.
  run({animate(std::nullopt, std::nullopt, kQuick), op::RemoveChild{11}, op::RemoveChild{10}});
  float child_opacity = 1;
  ASSERT_TRUE(testing::run_until([&] {
    if (auto r = record(view(11))) child_opacity = std::min(child_opacity, r->opacity);
    return gtk_widget_get_parent(parent) == nullptr;
  }));
  EXPECT_EQ(child_opacity, 1);
  // The child is still attached to the parent that left, with its own exit dropped and input
  // restored.
  EXPECT_EQ(gtk_widget_get_parent(child), parent);
  EXPECT_FALSE(record(view(11)));
  EXPECT_TRUE(gtk_widget_get_can_target(child));
}

TEST_F(LayoutAnimation, NavigationViewsAreLeftToNavigation) {
  for (uint8_t k = 0; k < kViewKindCount; ++k) {
    // One short-lived view for each kind, with ids from 50 so that they stay clear of the ones
    // used below.
    ViewPtr v = create_view(50 + k, static_cast<ViewKind>(k), surface_);
    const bool navigation = k >= 5 && k <= 9;
    EXPECT_EQ(excluded_from_layout_animation(v.get()), navigation) << int(k);
  }
  shown(10, {0, 0, 100, 100}, 1, ViewKind::NavigationContainer);
  // A plain view, not excluded by its own kind, yet under a navigation container it neither glides
  // to its frame nor fades out.
  shown(11, {0, 0, 100, 100}, 10);
  run({animate(kQuick, kQuick, kQuick), frame_op(11, {10, 0, 100, 100}), op::RemoveChild{11}});
  EXPECT_FALSE(record(view(11)));
  EXPECT_EQ(frame(view(11)), (Rect{10, 0, 100, 100}));
  EXPECT_EQ(gtk_widget_get_parent(widget(11)), nullptr);
}

// Transitions a framework style or text could declare, scripted.
class ScriptedEvaluator : public vyx::AnimationEvaluator {
 public:
  std::optional<ValueTrack> style_transition(const Style& previous, const Style& current, bool reduce) override {
    // Counted before the early return, so requests that end without a transition are included.
    ++style_requests;
    if (reduce || previous.opacity == current.opacity) return std::nullopt;
    // The track is a factor that ends at 1. From 0.25 to 0.5 it starts at 0.5, which times the new
    // opacity gives the old 0.25.
    return ValueTrack{running_timing(kQuick), AnimatedChannel::Opacity, previous.opacity / current.opacity, 1};
  }
  std::optional<TextTransition> text_transition(const TextContent& previous, const TextContent&, const Style&,
                                                bool) override {
    ++text_requests;
    // Offset factor 1 if the old text was "up" and -1 otherwise, running to 0, the text's resting
    // place.
    return TextTransition{
        text_kind, {running_timing(kQuick), AnimatedChannel::OffsetFactor, previous.text == "up" ? 1.0f : -1.0f, 0}};
  }
  int style_requests = 0;
  int text_requests = 0;
  uint8_t text_kind = 0;
};

class ScriptedTransitions : public LayoutAnimation {
 protected:
  void SetUp() override {
    LayoutAnimation::SetUp();
    set_animation_evaluator(&evaluator_);
  }
  void TearDown() override {
    LayoutAnimation::TearDown();
    // The evaluator is a member of this fixture, so the global pointer to it has to be cleared
    // before the fixture goes.
    set_animation_evaluator(nullptr);
  }
  static std::shared_ptr<const Style> opacity(float o) { return std::make_shared<const Style>(Style{.opacity = o}); }
  ScriptedEvaluator evaluator_;
};

TEST_F(ScriptedTransitions, StyleChangesRunTheTransitionTheEvaluatorGives) {
  shown(10, {0, 0, 40, 20});
  run({op::SetStyle{opacity(0.25f), 10}});
  ASSERT_TRUE(record(view(10)));
  EXPECT_TRUE(record(view(10))->style.timing.running());
  EXPECT_TRUE(done(view(10)));

  // A change without a transition cuts a running one short.
  run({op::SetStyle{opacity(0.5f), 10}});
  ASSERT_TRUE(record(view(10)));
  // Same opacity but now hidden, so the evaluator has no transition to give. The running one stops
  // and the view's opacity factor is 1 right away; the record itself goes at a later tick.
  run({op::SetStyle{std::make_shared<const Style>(Style{.opacity = 0.5f, .hidden = true}), 10}});
  EXPECT_FALSE(record(view(10))->style.timing.running());
  EXPECT_EQ(record(view(10))->opacity, 1);
  EXPECT_TRUE(done(view(10)));

  surface_->display.reduce_motion = true;
  run({op::SetStyle{opacity(1), 10}});
  EXPECT_FALSE(record(view(10)));
  // Four style changes, four requests: the evaluator is asked under reduced motion too and is told
  // of it through its argument.
  EXPECT_EQ(evaluator_.style_requests, 4);
}

TEST_F(ScriptedTransitions, TextChangesRunTheTransitionTheEvaluatorGives) {
  shown(10, {0, 0, 40, 20}, 1, ViewKind::Text);
  // The first text has nothing to move from.
  run({op::SetText{.content = testing::text("up"), .id = 10}});
  EXPECT_EQ(evaluator_.text_requests, 0);

  run({op::SetText{.content = testing::text("down"), .id = 10}});
  ASSERT_TRUE(record(view(10)));
  EXPECT_TRUE(record(view(10))->text.timing.running());
  // Nothing is running after this, which the adjustment below depends on.
  EXPECT_TRUE(done(view(10)));

  // An adjustment needs a running transition to adjust.
  evaluator_.text_kind = 2;
  run({op::SetText{.content = testing::text("again"), .id = 10}});
  // The evaluator was asked and did answer, so it is the host that drops the adjustment and leaves
  // no record.
  EXPECT_EQ(evaluator_.text_requests, 2);
  EXPECT_FALSE(record(view(10)));
}

}  // namespace
}  // namespace vyx::host
