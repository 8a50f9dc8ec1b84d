// Keyboard scrolling of scroll containers laid out on the test display.
#include <cmath>

#include "host/input/scroll_keys.hpp"
#include "tests/support/scroll_fixture.hpp"

namespace vyx::host {
namespace {

// Both helpers read the scroll motion held in the view state, so a test sees where a key press is
// heading without waiting for frames.
class ScrollKeys : public testing::ScrollFixture {
 protected:
  bool settle() { return window_->settle(GTK_WIDGET(surface_->root())); }
  // Answers NAN while the container is not animating. NAN equals nothing, so a float comparison
  // against it fails instead of passing by chance.
  float animation_target(uint32_t node) {
    auto* anim = std::get_if<scroll_phase::Animating>(&view_state(view(node))->scroll->motion);
    return anim ? anim->to : NAN;
  }
  float duration(uint32_t node) {
    auto* anim = std::get_if<scroll_phase::Animating>(&view_state(view(node))->scroll->motion);
    return anim ? static_cast<float>(anim->duration_ms) : NAN;
  }
};

TEST(ScrollKeyRules, TargetsFollowTheUnit) {
  // Every row scrolls within 0 to 1400. A page in a 600 px viewport is 525 px, so Shift+space from
  // 1000 lands on 475; a line is 40 px, so Up from 10 would reach -30 and stops at 0.
  struct Case {
    unsigned keyval;
    unsigned mods;
    float current, viewport, expected;
  } cases[] = {
      {GDK_KEY_Page_Down, 0, 0, 600, 525},
      {GDK_KEY_KP_Page_Down, 0, 0, 30, 40},  // at least one line
      {GDK_KEY_space, GDK_SHIFT_MASK, 1000, 600, 475},
      {GDK_KEY_Down, 0, 100, 600, 140},
      {GDK_KEY_Up, 0, 10, 600, 0},  // clamped
      {GDK_KEY_End, 0, 10, 600, 1400},
      {GDK_KEY_Home, 0, 700, 600, 0},
  };
  for (const Case& c : cases) {
    auto key = scroll_key(c.keyval, c.mods);
    ASSERT_TRUE(key) << c.keyval;
    EXPECT_FLOAT_EQ(key_scroll_target(*key, c.current, c.viewport, 0, 1400), c.expected) << c.keyval;
  }
  // A modifier that the rules do not take, or a key that does not scroll, gives no scroll key at
  // all, which leaves it free for other handlers.
  EXPECT_FALSE(scroll_key(GDK_KEY_Down, GDK_CONTROL_MASK));
  EXPECT_FALSE(scroll_key(GDK_KEY_space, GDK_ALT_MASK));
  EXPECT_FALSE(scroll_key(GDK_KEY_a, 0));
  // The probe delta is a unit step in the key's direction: Home points up, as (0, -1), though its
  // target is the far end.
  EXPECT_EQ(key_probe_delta(*scroll_key(GDK_KEY_Home, 0)), (std::pair{0.0f, -1.0f}));
  EXPECT_EQ(key_probe_delta(*scroll_key(GDK_KEY_Right, 0)), (std::pair{1.0f, 0.0f}));
}

TEST_F(ScrollKeys, PageDownAnimatesAndRepeatedKeysAddUp) {
  container(10, {0, 0, 400, 600}, 400, 3000);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(handle_scroll_key(*surface_, GDK_KEY_Page_Down, 0));
  EXPECT_FLOAT_EQ(animation_target(10), 525);
  EXPECT_FLOAT_EQ(duration(10), 200);
  // Repeats extend the pending target, not the offset shown at that moment: 525 + 5 × 40 = 725.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(handle_scroll_key(*surface_, GDK_KEY_Down, 0));
  EXPECT_FLOAT_EQ(animation_target(10), 725);
  EXPECT_FALSE(handle_scroll_key(*surface_, GDK_KEY_Down, GDK_CONTROL_MASK));
}

TEST_F(ScrollKeys, ContainersThatCannotMoveArePassedOver) {
  container(10, {0, 0, 400, 600}, 400, 3000);
  // The inner list has 1000 px of content in a 600 px viewport, so its furthest offset is 400.
  container(11, {0, 0, 400, 600}, 400, 1000, false, {}, {}, 10);
  ASSERT_TRUE(settle());
  // Up: neither list can move.
  EXPECT_FALSE(handle_scroll_key(*surface_, GDK_KEY_Up, 0));
  // The inner list at its end leaves Down to the outer one.
  scroll_set_position(*surface_, view(11), 400);
  EXPECT_TRUE(handle_scroll_key(*surface_, GDK_KEY_Down, 0));
  EXPECT_TRUE(std::isnan(animation_target(11)));
  EXPECT_FLOAT_EQ(animation_target(10), 40);
  // Left over vertical lists: nothing can move left.
  EXPECT_FALSE(handle_scroll_key(*surface_, GDK_KEY_Left, 0));
}

TEST_F(ScrollKeys, AFocusedViewOutsideAnyListLeavesTheKeysToTheListUnderThePointer) {
  container(10, {0, 0, 400, 600}, 400, 3000);
  VyxView* focused = plain(20, {390, 590, 10, 10}, 1);
  ASSERT_TRUE(settle());
  gtk_widget_set_focusable(GTK_WIDGET(focused), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(focused));
  // The case depends on this view really holding the focus, so a failed grab ends the test here.
  ASSERT_EQ(gtk_root_get_focus(gtk_widget_get_root(GTK_WIDGET(focused))), GTK_WIDGET(focused));
  EXPECT_TRUE(handle_scroll_key(*surface_, GDK_KEY_Page_Down, 0));
  EXPECT_FLOAT_EQ(animation_target(10), 525);
}

}  // namespace
}  // namespace vyx::host
