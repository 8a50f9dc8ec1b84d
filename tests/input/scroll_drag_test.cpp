// Content drags and thumb drags moving real scroll containers.
#include "host/input/scroll_drags.hpp"

#include "tests/support/scroll_fixture.hpp"

namespace vyx::host {
namespace {

class ScrollDrags : public testing::ScrollFixture {
 protected:
  bool settle() { return window_->settle(GTK_WIDGET(surface_->root())); }
  // Drags container `id` from rest by the finger's travel dy; answers the offset.
  float drag(VyxView* v, float dy) {
    scroll_set_position(*surface_, v, 0);
    begin_scroll_drag(*surface_, v);
    move_scroll_drag(*surface_, v, 0, dy);
    return offset(v);
  }
};

TEST_F(ScrollDrags, ContentFollowsTheFingerWithARubberBandPastItsEnds) {
  const std::vector<ViewEventKind> no_refresh = {ViewEventKind::ScrollDragStart};
  VyxView* refreshing = container(10, {0, 0, 400, 400}, 400, 2000);
  VyxView* bouncing = container(11, {0, 0, 400, 400}, 400, 2000, false, {}, no_refresh);
  VyxView* stiff = container(12, {0, 0, 400, 400}, 400, 2000, false, ScrollConfig{.bounces = false}, no_refresh);
  VyxView* locked = container(13, {0, 0, 400, 400}, 400, 2000, false, ScrollConfig{.scroll_enabled = false});
  ASSERT_TRUE(settle());
  messages();
  EXPECT_FLOAT_EQ(drag(bouncing, -300), 300);
  // 400 px viewport, 100 px past the start: 400 × (1 − 1 / (55 / 400 + 1)).
  EXPECT_NEAR(drag(bouncing, 100), -48.352f, 1e-3);
  EXPECT_NEAR(drag(bouncing, -1700), 1648.352f, 1e-3);
  EXPECT_FLOAT_EQ(drag(stiff, 100), 0);
  // A list that refreshes pulls down to its 56 px header before the band starts.
  EXPECT_FLOAT_EQ(drag(refreshing, 50), -50);
  EXPECT_NEAR(drag(refreshing, 80), -68.778f, 1e-3);
  EXPECT_FLOAT_EQ(drag(locked, -100), 0);
  std::vector<std::string> starts = events();
  EXPECT_EQ(std::count(starts.begin(), starts.end(), "onScrollDragStart"), 6);  // not the locked list
}

TEST_F(ScrollDrags, TheThumbMapsItsFreeTrackOntoTheContent) {
  VyxView* list = container(10, {0, 0, 400, 400}, 400, 4000);
  apply(op::SetScrollAxes{.id = 10, .horizontal = 0, .show_indicator = 1});
  ASSERT_TRUE(settle());
  messages();
  // The thumb: 39.6 px from 2 along the right edge.
  EXPECT_FALSE(begin_thumb_drag(*surface_, list, 380, 20));
  EXPECT_FALSE(begin_thumb_drag(*surface_, list, 395, 60));
  show_indicators_under(*surface_, 395, 20);
  EXPECT_EQ(scroll(list).indicator_opacity, 1.0f);
  ASSERT_TRUE(begin_thumb_drag(*surface_, list, 395, 20));
  // Its free track of 356.4 px stands for the 3600 px of scrolling.
  move_thumb_drag(*surface_, list, 0, 178.2f);
  EXPECT_NEAR(offset(list), 1800, 0.01);
  move_thumb_drag(*surface_, list, 0, 1000);
  EXPECT_FLOAT_EQ(offset(list), 3600);
  end_thumb_drag(*surface_, list);
  EXPECT_EQ(scroll(list).phase(), ScrollPhase::Idle);
  std::vector<std::string> got = events();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "onScrollDragStart");
  EXPECT_EQ(got[1], "onScrollDragEnd");
}

}  // namespace
}  // namespace vyx::host
