// Hit testing, cursors and touch entries over a small laid-out tree on the
// test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/apply_host_op.hpp"
#include "host/view/hit_testing.hpp"
#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/input/touch_entries.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

using testing::TestWindow;

// Builds the tree by applying host operations straight to the surface, under node 1 as the root.
// Geometry is only valid after show(), so a test adds its views first and hit tests afterwards.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::init_gtk());
    surface_ = create_surface(DisplayInfo{}, std::make_shared<PlainHooks>());
  }
  // The window goes first because it still shows the surface's root widget; the surface is then
  // destroyed before the last reference to it is dropped here.
  void TearDown() override {
    window_.reset();
    destroy_surface(*surface_);
    surface_.reset();
  }
  void apply(const HostOp& op) { apply_host_op(*surface_->applier.borrow_mut(), surface_, op); }
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }
  // The frame is relative to the parent, so view 11 at (10, 10) inside view 20 would sit 10 px
  // into that view, not into the window. The view has to be created before it can be inserted or
  // given a frame.
  VyxView* add(uint32_t id, uint32_t parent, Rect frame, ViewKind kind = ViewKind::Plain) {
    apply(op::CreateView{id, kind});
    apply(op::InsertChild{.parent = parent, .child = id});
    apply(op::SetFrame{frame.x, frame.y, frame.width, frame.height, id});
    return view(id);
  }
  // Starts from a fresh ViewProps, so what is not passed here has its default value in the props
  // sent.
  void props(uint32_t id, PointerEvents mode, EdgeInsets slop = {}) {
    auto p = std::make_shared<ViewProps>();
    p->pointer_events = mode;
    p->hit_slop = slop;
    apply(op::SetViewProps{p, id});
  }
  void show(int width, int height) {
    window_ = std::make_unique<TestWindow>(GTK_WIDGET(surface_->root()), width, height);
    ASSERT_TRUE(window_->mapped());
    // Waits for layout to finish, as hit testing before that would see frames that are not yet in
    // place.
    ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  }
  // Returns 0 for no view at all, which cannot be confused with the root, whose id is 1.
  uint32_t hit(float x, float y) {
    HitResult r = hit_test(surface_->root(), x, y);
    return r.view ? view_state(r.view.get())->node_id : 0;
  }

  std::shared_ptr<Surface> surface_;
  std::unique_ptr<TestWindow> window_;
};

TEST_F(Tree, HitTestFollowsModesClipSlopBoundsAndOrder) {
  add(10, 1, {0, 0, 50, 50});
  add(11, 10, {10, 10, 20, 20});
  props(10, PointerEvents::BoxOnly);
  add(20, 1, {60, 0, 50, 50});
  add(21, 20, {10, 10, 20, 20});
  props(20, PointerEvents::BoxNone);
  add(30, 1, {0, 60, 50, 50});
  // Spans x 40 to 70 in its parent, which is only 50 wide, so the part beyond 50 is cut off by the
  // clip. At x 53 the parent answers through its slop of 5 and not the child.
  add(31, 30, {40, 0, 30, 20});
  auto clip = std::make_shared<Style>();
  clip->clip = true;
  apply(op::SetStyle{clip, 30});
  props(30, PointerEvents::Auto, {5, 5, 5, 5});
  add(40, 1, {100, 60, 50, 50});
  add(41, 40, {40, 0, 30, 20});
  // View 41 ends at x 170, past its parent's right edge at 150. These bounds, 70 wide from x 100,
  // are what lets the search reach it at x 165.
  apply(op::SetDescendantBounds{Rect{0, 0, 70, 50}, 40});
  add(50, 1, {0, 120, 50, 50});
  // Has the same frame as view 50 but is inserted later, so it lies on top.
  add(51, 1, {0, 120, 50, 50});
  add(60, 1, {100, 120, 40, 40});
  // The last inset is the left one. A slop of 5 extends view 60 from 100 to 95, so x 96 hits; the
  // slop of 3 on view 61 extends it from 150 to 147, so x 146 falls through to the root.
  props(60, PointerEvents::Auto, {0, 0, 0, 5});
  add(61, 1, {150, 120, 40, 40});
  props(61, PointerEvents::Auto, {0, 0, 0, 3});
  add(70, 1, {0, 180, 40, 40});
  add(71, 70, {0, 0, 40, 40});
  // View 71 covers its parent completely, so a hit on 70 proves that the child was skipped.
  props(71, PointerEvents::None);
  add(80, 1, {-20, -20, 10, 10});
  show(300, 300);

  struct Case {
    const char* what;
    float x, y;
    uint32_t expected;
  } cases[] = {
      {"box-only answers itself over its child", 20, 20, 10},
      {"box-none answers the child under the point", 80, 20, 21},
      {"box-none without a child under the point answers none of its own", 62, 2, 1},
      {"a clipped view misses its child outside its box", 75, 65, 1},
      {"but answers itself within its slop", 53, 65, 30},
      {"inside the clipped view the child answers", 45, 65, 31},
      {"descendant bounds find an overflowing child", 165, 65, 41},
      {"the topmost sibling wins", 10, 130, 51},
      {"4 px left with slop 5", 96, 130, 60},
      {"4 px left with slop 3", 146, 130, 1},
      {"a none-mode child is skipped with its subtree", 10, 190, 70},
      {"the root searches its children outside its own box", -15, -15, 80},
      {"outside every view", -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hit(c.x, c.y), c.expected);
  }
}

TEST_F(Tree, HostedEntryAnswersItsViewWithTheEntry) {
  VyxView* host = add(10, 1, {20, 20, 120, 40});
  GtkWidget* entry = gtk_entry_new();
  attach_child_widget(host, entry, Rect{0, 0, 120, 40});
  show(200, 100);
  // The host sits at (20, 20), so this point is (20, 10) within it and lies inside the entry.
  HitResult r = hit_test(surface_->root(), 40, 30);
  ASSERT_TRUE(r.view);
  EXPECT_EQ(r.view.get(), host);
  ASSERT_TRUE(r.widget);
  // A GtkEntry holds its editable text in an inner widget, so the pick may return that descendant
  // instead of the entry.
  EXPECT_TRUE(r.widget.get() == entry || gtk_widget_is_ancestor(r.widget.get(), entry));
  // Beside the entry, the view alone.
  r = hit_test(host, 119, 39);
  EXPECT_EQ(r.view.get(), host);
}

// A global, because the signal handler is a plain function connected without user data. Reset it
// before counting.
int cursor_changes = 0;
void count_cursor(GObject*, GParamSpec*, gpointer) { ++cursor_changes; }

// Gives an empty string both when the widget has no cursor of its own, in which case GTK shows the
// parent's, and when the cursor has no name.
std::string cursor_of(VyxView* v) {
  GdkCursor* c = gtk_widget_get_cursor(GTK_WIDGET(v));
  return c && gdk_cursor_get_name(c) ? gdk_cursor_get_name(c) : "";
}

TEST_F(Tree, CursorsFollowModeTextAndParent) {
  VyxView* outer = add(10, 1, {0, 0, 100, 100});
  VyxView* text = add(11, 10, {0, 0, 100, 40}, ViewKind::Text);
  VyxView* inline_child = add(12, 11, {0, 0, 10, 10});
  // Writes the text straight into the view's state. No operation is applied, so each change has to
  // be followed by set_view_cursor before the cursor is checked.
  auto with_text = [](VyxView* v, uint8_t selectable) {
    auto content = std::make_shared<TextContent>();
    content->selectable = selectable;
    view_state_mut(v)->text = content;
  };
  with_text(text, 1);
  set_view_cursor(text, true);
  EXPECT_EQ(cursor_of(text), "pointer");
  set_view_cursor(text, false);
  EXPECT_EQ(cursor_of(text), "text");
  set_view_cursor(inline_child, false);
  // GTK would otherwise show the parent's text cursor over this child, so it needs an explicit
  // default one.
  EXPECT_EQ(cursor_of(inline_child), "default");
  // Inserting a view sets its cursor.
  EXPECT_EQ(cursor_of(add(13, 11, {0, 0, 5, 5})), "default");

  // Inheriting selection needs a flagged ancestor.
  with_text(text, 2);
  set_view_cursor(text, false);
  set_view_cursor(inline_child, false);
  EXPECT_EQ(cursor_of(text), "");
  EXPECT_EQ(cursor_of(inline_child), "");
  // Edits the state directly again, so the text's cursor stays empty until it is set anew below.
  view_state_mut(outer)->props.edit().allows_text_selection = true;
  EXPECT_EQ(outermost_flagged_ancestor(inline_child), outer);
  set_view_cursor(text, false);
  EXPECT_EQ(cursor_of(text), "text");

  with_text(text, 0);
  set_view_cursor(inline_child, false);
  EXPECT_EQ(cursor_of(inline_child), "");

  auto style = std::make_shared<Style>();
  style->cursor = 17;
  apply(op::SetStyle{style, 12});
  EXPECT_EQ(cursor_of(inline_child), "nwse-resize");
  // Counting starts after the style's cursor is in place, so setting the same one again must add
  // nothing.
  cursor_changes = 0;
  g_signal_connect(inline_child, "notify::cursor", G_CALLBACK(count_cursor), nullptr);
  set_view_cursor(inline_child, false);
  EXPECT_EQ(cursor_changes, 0);
  // Works on a copy, because the earlier style object is shared with the operation that was
  // applied.
  style = std::make_shared<Style>(*style);
  style->cursor = 7;
  apply(op::SetStyle{style, 12});
  EXPECT_EQ(cursor_changes, 1);
  EXPECT_EQ(cursor_of(inline_child), "crosshair");
}

TEST_F(Tree, TouchEntriesListActiveTouchesThenTheChangedOne) {
  VyxView* target = add(10, 1, {10, 20, 50, 50});
  show(100, 100);
  VyxView* detached = view(10);
  std::vector<TouchRecord> records;
  // The first touch is active and the second is not, so only the first may appear in the list. The
  // changed touch is kept apart and is added after them.
  records.push_back({ref_view(target), {1, 2}, 30, 40, 7, true});
  records.push_back({ref_view(target), {3}, 0, 0, 8, false});
  // A reference into the vector, valid only as long as no further record is pushed.
  const TouchRecord& inactive = records[1];
  TouchRecord changed{ref_view(target), {4, 5}, 15, 25, 9, true};

  auto entries = touch_entries(records, changed, surface_->root(), 0);
  ASSERT_EQ(entries.size(), 2u);
  // The location is the page point less the target's offset (10, 20).
  struct Expected {
    std::vector<uint32_t> ids;
    float page_x, page_y, location_x, location_y;
    uint32_t identifier;
    bool changed;
  } expected[] = {{{}, 30, 40, 20, 20, 7, false}, {{4, 5}, 15, 25, 5, 5, 9, true}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(entries[i].ids, expected[i].ids);
    EXPECT_EQ(entries[i].page_x, expected[i].page_x);
    EXPECT_EQ(entries[i].page_y, expected[i].page_y);
    EXPECT_NEAR(entries[i].location_x, expected[i].location_x, 0.01);
    EXPECT_NEAR(entries[i].location_y, expected[i].location_y, 0.01);
    EXPECT_EQ(entries[i].identifier, expected[i].identifier);
    EXPECT_EQ(entries[i].target, 10u);
    EXPECT_EQ(entries[i].changed, expected[i].changed);
  }
  // Outside phase 0 no entry carries ids; an inactive changed record adds nothing.
  entries = touch_entries(records, changed, surface_->root(), 1);
  EXPECT_TRUE(entries[1].ids.empty());
  // The one entry left is the active touch 7.
  EXPECT_EQ(touch_entries(records, inactive, surface_->root(), 0).size(), 1u);

  // The records still hold references to the view, so it outlives its removal. With no place under
  // the root there is no offset to subtract, and the location equals the page point (15, 25).
  apply(op::RemoveChild{10});
  entries = touch_entries({}, changed, surface_->root(), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].location_x, 15);
  EXPECT_EQ(entries[0].location_y, 25);
  EXPECT_EQ(detached, target);
}

}  // namespace
}  // namespace vyx::host
