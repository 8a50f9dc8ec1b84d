// Text selection driven by the real pointer of the test display over laid
// out text, and autoscroll of the enclosing list during a drag.
#include <unistd.h>

#include <cmath>
#include <string>

#include "host/render_hooks.hpp"
#include "host/text/selectable_view.hpp"
#include "tests/support/scroll_fixture.hpp"
#include "tests/support/text_fixture.hpp"

namespace vyx::host {
namespace {

class PointerSelection : public testing::ScrollFixture {
 protected:
  void SetUp() override {
    surface_hooks_ = shared_hooks_;
    ScrollFixture::SetUp();
    context_ = testing::dejavu_context();
  }
  void TearDown() override {
    ScrollFixture::TearDown();
  }
  void xdotool(const std::string& args) {
    std::string title = "selection-test-" + std::to_string(getpid());
    gtk_window_set_title(window_->window(), title.c_str());
    testing::run_until([] { return false; }, std::chrono::milliseconds(50));
    std::string cmd = "xdotool search --sync --name " + title + " " + args;
    ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, nullptr, nullptr)) << cmd;
    testing::take_display_events();
  }
  // A selectable root at `frame` under `parent` with one text per row.
  void root_with_texts(uint32_t id, Rect frame, uint32_t parent, const std::vector<std::string>& texts) {
    plain(id, frame, parent);
    for (size_t i = 0; i < texts.size(); ++i) {
      const uint32_t text_id = id + 1 + static_cast<uint32_t>(i);
      apply(op::CreateView{text_id, ViewKind::Text});
      apply(op::InsertChild{.parent = id, .child = text_id});
      apply(op::SetFrame{.x = 10, .y = 10 + 50.0f * i, .width = 300, .height = 30, .id = text_id});
      auto content = std::make_shared<TextContent>(testing::plain_text(texts[i]));
      content->selectable = 2;
      apply(op::SetText{content, testing::lay_out(*context_, *content, 300), TextOrigin{}, text_id});
    }
    auto props = std::make_shared<ViewProps>();
    props->allows_text_selection = true;
    apply(op::SetViewProps{props, id});
    update_selection_cursor(*surface_);
  }
  std::optional<std::string> selected() { return root_selected_text(*surface_, 10); }

  std::shared_ptr<RenderHooks> shared_hooks_ = std::make_shared<RenderHooks>();
  RenderHooks& hooks_ = *shared_hooks_;
  std::unique_ptr<TextContext> context_;
};

TEST_F(PointerSelection, DragSelectsAcrossViewsAndDoubleClickAWord) {
  root_with_texts(10, {0, 0, 400, 300}, 1, {"Hello world", "Second line"});
  ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(GTK_WIDGET(view(11)))), "text");

  xdotool("mousemove --window %1 12 20 mousedown 1 mousemove --window %1 60 70 mousemove --window %1 250 75 mouseup 1");
  ASSERT_TRUE(testing::run_until([&] { return selected().has_value(); }));
  EXPECT_EQ(selected(), "Hello world\nSecond line");
  EXPECT_EQ(testing::read_clipboard_text(gtk_widget_get_primary_clipboard(GTK_WIDGET(view(10)))),
            "Hello world\nSecond line");

  // A double click on "world" selects that word.
  xdotool("mousemove --window %1 80 20 click --repeat 2 --delay 60 1");
  EXPECT_EQ(selected(), "world");

  // A press below the last line goes to the end of the last text.
  xdotool("mousemove --window %1 30 20 click 1");
  xdotool("keydown shift mousemove --window %1 30 250 click 1 keyup shift");
  std::optional<std::string> tail = selected();
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->ends_with("o world\nSecond line")) << *tail;
}

TEST_F(PointerSelection, DragNearTheBottomEdgeScrollsTheList) {
  VyxView* list = container(5, {0, 0, 400, 200}, 400, 2000);
  root_with_texts(10, {0, 0, 400, 2000}, 5, {"one", "two", "three"});
  ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  ASSERT_TRUE(selection_press_begin(*surface_, 15, 20, false));
  selection_press_start(*surface_, 15, 20, 1000, 0, std::nullopt);
  ASSERT_TRUE(selection_pointer_moved(*surface_, 50, 192));  // 8 px above the bottom edge
  EXPECT_TRUE(selection_autoscroll_running(*surface_));
  ASSERT_TRUE(testing::run_until([&] { return offset(list) > 50; }));
  // Whole steps of 12 + 52 × 8 / 96 px.
  const float steps = offset(list) / (12 + 52.0f * 8 / 96);
  EXPECT_NEAR(steps, std::round(steps), 0.01f);
  selection_press_ended(*surface_);
  EXPECT_FALSE(selection_autoscroll_running(*surface_));
}

// A reversed horizontal list starts at its right end: a drag near its left
// edge reveals what lies further left, raising the offset.
TEST_F(PointerSelection, DragNearTheLeftEdgeScrollsAReversedList) {
  VyxView* list = container(5, {0, 0, 400, 200}, 2000, 200, true);
  apply(op::SetScrollAxes{.id = 5, .horizontal = 1, .show_indicator = 0, .hide_horizontal_indicator = 1, .mirror = 1});
  root_with_texts(10, {0, 0, 2000, 200}, 5, {"one", "two"});
  ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  ASSERT_TRUE(selection_press_begin(*surface_, 200, 20, false));
  selection_press_start(*surface_, 200, 20, 1000, 0, std::nullopt);
  ASSERT_TRUE(selection_pointer_moved(*surface_, 8, 100));  // 8 px right of the left edge
  EXPECT_TRUE(selection_autoscroll_running(*surface_));
  EXPECT_TRUE(testing::run_until([&] { return offset(list) > 50; }, std::chrono::seconds(2)));
  selection_press_ended(*surface_);
}

}  // namespace
}  // namespace vyx::host
