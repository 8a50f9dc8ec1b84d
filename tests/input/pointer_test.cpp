// Real pointer and key events from the X server reaching a surface's views.
#include <unistd.h>

#include <string>

#include "host/input/input.hpp"
#include "host/navigation/navigation.hpp"
#include "host/render_hooks.hpp"
#include "tests/support/scroll_fixture.hpp"

namespace vyx::host {
namespace {

class PointerEvents : public testing::ScrollFixture {
 protected:
  void SetUp() override {
    surface_hooks_ = shared_hooks_;
    ScrollFixture::SetUp();
  }
  void TearDown() override {
    ScrollFixture::TearDown();
  }
  bool settle() { return window_->settle(GTK_WIDGET(surface_->root())); }
  // Runs xdotool against the test window (coordinates inside it).
  void xdotool(const std::string& args) {
    std::string title = "input-test-" + std::to_string(getpid());
    gtk_window_set_title(window_->window(), title.c_str());
    testing::run_until([] { return false; }, std::chrono::milliseconds(50));
    std::string cmd = "xdotool search --sync --name " + title + " " + args;
    ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, nullptr, nullptr)) << cmd;
    testing::take_display_events();
  }
  // Events until `count` arrived, or a deadline a loaded machine does not reach.
  std::vector<std::string> wait_events(size_t count) {
    std::vector<std::string> got;
    gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (got.size() < count && g_get_monotonic_time() < until) {
      g_main_context_iteration(nullptr, FALSE);
      for (auto& e : events()) got.push_back(std::move(e));
    }
    return got;
  }
  VyxView* listening(uint32_t id, Rect frame, uint32_t parent, std::initializer_list<ViewEventKind> kinds) {
    plain(id, frame, parent);
    EventMask mask;
    for (ViewEventKind k : kinds) mask.set(k);
    apply(op::SetEventMask{mask, id});
    return view(id);
  }
  std::shared_ptr<RenderHooks> shared_hooks_ = std::make_shared<RenderHooks>();
  RenderHooks& hooks_ = *shared_hooks_;
};

TEST_F(PointerEvents, ClickPressesAndRightClickFindsTheMenuListener) {
  listening(10, {0, 0, 400, 300}, 1, {ViewEventKind::ContextMenu});
  listening(11, {20, 20, 100, 100}, 10, {ViewEventKind::Press, ViewEventKind::PressIn, ViewEventKind::PressOut});
  ASSERT_TRUE(settle());
  events();
  xdotool("mousemove --window %1 50 50 click 1");
  EXPECT_EQ(wait_events(3), (std::vector<std::string>{"onPressIn", "onPressOut", "onPress"}));
  xdotool("mousemove --window %1 60 60 click 3");
  EXPECT_EQ(wait_events(1), (std::vector<std::string>{"onContextMenu"}));
}

TEST_F(PointerEvents, WheelNotchScrollsTheListUnderThePointer) {
  container(10, {0, 0, 400, 400}, 400, 3000);
  ASSERT_TRUE(settle());
  xdotool("mousemove --window %1 50 50 click 5");
  // Where the list is headed: a short notch animation may already be over.
  auto target = [&] {
    ScrollState s = scroll(view(10));
    const auto* anim = std::get_if<scroll_phase::Animating>(&s.motion);
    return anim ? anim->to : axis_offset(s);
  };
  gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (target() == 0 && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_GT(target(), 0);
}

TEST_F(PointerEvents, DragAreasAndFileDropTargets) {
  auto drag = std::make_shared<Style>();
  drag->window_drag = TriState::On;
  plain(10, {0, 0, 400, 100}, 1);
  apply(op::SetStyle{drag, 10});
  plain(11, {0, 0, 100, 100}, 10);  // plain background inside the bar
  listening(12, {200, 0, 100, 100}, 10, {ViewEventKind::Press});
  listening(20, {0, 200, 400, 200}, 1, {ViewEventKind::FileDrop});
  plain(21, {0, 100, 400, 100}, 20);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(is_window_drag_area(*surface_, 50, 50));
  EXPECT_FALSE(is_window_drag_area(*surface_, 250, 50));  // pressable
  EXPECT_FALSE(is_window_drag_area(*surface_, 50, 250));  // nothing sets it
  auto target = [&](float x, float y) {
    ViewPtr v = file_drop_target_at(*surface_, x, y);
    return v ? view_state(v.get())->node_id : 0u;
  };
  EXPECT_EQ(target(50, 250), 20u);
  EXPECT_EQ(target(50, 350), 20u);  // a child without a handler passes the drop up
  EXPECT_EQ(target(50, 50), 0u);   // up to the root, which takes none
}

TEST_F(PointerEvents, PageDownScrollsTheListAndAltLeftGoesBack) {
  VyxView* list = container(10, {0, 0, 400, 600}, 400, 3000);
  EventMask back;
  back.set(ViewEventKind::BackPress);
  apply(op::SetEventMask{back, 1});
  sync_navigation(*surface_);
  ASSERT_TRUE(settle());
  events();
  xdotool("windowfocus --sync %1 mousemove --window %1 50 50 key Page_Down");
  auto target = [&] {
    ScrollState s = scroll(list);
    const auto* anim = std::get_if<scroll_phase::Animating>(&s.motion);
    return anim ? anim->to : axis_offset(s);
  };
  gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (target() == 0 && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FLOAT_EQ(target(), 525);  // seven eighths of the 600 px list
  // The list's animation may still report its end meanwhile.
  xdotool("key alt+Left");
  std::vector<std::string> got = wait_events(2);
  std::erase(got, "onScrollEnd");
  EXPECT_EQ(got, (std::vector<std::string>{"onBackPress"}));
}

TEST_F(PointerEvents, ThumbDragMapsTheFreeTrackOntoTheContent) {
  VyxView* list = container(10, {0, 0, 400, 400}, 400, 4000);
  apply(op::SetScrollAxes{.id = 10, .horizontal = 0, .show_indicator = 1});
  ASSERT_TRUE(settle());
  events();
  // The thumb: 39.6 px long from 2, along the right edge; its free track of
  // 356.4 px stands for the 3600 px of scrolling.
  xdotool("mousemove --window %1 395 20 mousedown 1 mousemove --window %1 395 198 mouseup 1");
  std::vector<std::string> got = wait_events(2);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "onScrollDragStart");
  EXPECT_EQ(got[1], "onScrollDragEnd");
  EXPECT_NEAR(offset(list), 3600 * 178 / 356.4, 1);
}

TEST_F(PointerEvents, MouseDragPansTheBoundTranslation) {
  listening(20, {0, 0, 400, 300}, 1, {ViewEventKind::PanStart, ViewEventKind::PanEnd});
  apply(op::SetPointerBinding{PointerBinding{.translate_x = 5}, 20});
  ASSERT_TRUE(settle());
  events();
  xdotool("mousemove --window %1 100 100 mousedown 1 mousemove --window %1 160 110 mouseup 1");
  EXPECT_EQ(wait_events(2), (std::vector<std::string>{"onPanStart", "onPanEnd"}));
  EXPECT_EQ(surface_->layout_tree.borrow()->animated_value(5), 60.0f);
  // Unbound, the view no longer drives the value.
  apply(op::SetPointerBinding{PointerBinding{}, 20});
  EXPECT_EQ(gesture_binding(*surface_, view(20)), PointerBinding{});
}

TEST_F(PointerEvents, CtrlWheelZoomsTheBoundScale) {
  listening(20, {0, 0, 400, 300}, 1, {ViewEventKind::PinchStart, ViewEventKind::PinchEnd});
  apply(op::SetPointerBinding{PointerBinding{.scale = 6}, 20});
  ASSERT_TRUE(settle());
  events();
  xdotool("windowfocus --sync %1 mousemove --window %1 100 100 keydown ctrl click 4 click 4 keyup ctrl");
  // One zoom for both notches, ending a while after the last.
  EXPECT_EQ(wait_events(2), (std::vector<std::string>{"onPinchStart", "onPinchEnd"}));
  EXPECT_NEAR(surface_->layout_tree.borrow()->animated_value(6).value_or(0), 1.21, 1e-5);
}

}  // namespace
}  // namespace vyx::host
