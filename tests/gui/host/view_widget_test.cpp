// VyxView and VyxNavLayer in a real window at device scale 2.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/hooks.hpp"
#include "host/view/paint_timing.hpp"
#include "host/view/size_callback.hpp"
#include "host/navigation/vyx_nav_layer.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/widget_tree.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

using testing::TestWindow;

// Set before GTK opens the display.
const bool kScaleTwo = setenv("GDK_SCALE", "2", 1) == 0;

// Paints each view as a colour block of its size, then its children, so
// renderings and screenshots show where views land.
class BlockHooks : public RecordingHooks {
 public:
  // The block is drawn first and the base call still follows, because the painted list that tests
  // read belongs to RecordingHooks.
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override {
    testing::paint_block(GTK_WIDGET(view), view_state(view)->node_id, snapshot);
    RecordingHooks::paint_view_decoration(view, snapshot);
  }
};

// Builds view trees by hand, without a surface. A test makes a root with view() and hangs children
// on it; the tests that need a layout show the root in a TestWindow and settle it before checking.
class ViewWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kScaleTwo);
    ASSERT_TRUE(testing::init_gtk());
  }
  // A top-level view painted by the fixture's hooks; its children take them.
  VyxView* view(uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain) {
    VyxView* v = testing::test_view(id, frame, kind);
    set_view_hooks(v, shared_hooks_);
    return v;
  }
  static VyxView* child(GtkWidget* parent, uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain) {
    return testing::test_view(id, frame, kind, parent);
  }
  // Where the widget's top left corner lands in the target, with the transforms between them
  // applied. A failed lookup is recorded but does not stop the test.
  static graphene_point_t origin_in(GtkWidget* widget, GtkWidget* target) {
    graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t out = GRAPHENE_POINT_INIT(-1000, -1000);
    EXPECT_TRUE(gtk_widget_compute_point(widget, target, &zero, &out));
    return out;
  }

  std::shared_ptr<BlockHooks> shared_hooks_ = std::make_shared<BlockHooks>();
  // Must stay below shared_hooks_: members are initialised in declaration order, and this one
  // refers to the object the pointer holds.
  BlockHooks& hooks_ = *shared_hooks_;
};

TEST_F(ViewWidgets, ChildrenLandSnappedWhereTheirStatesSay) {
  VyxView* root = view(1, {0, 0, 400, 300});
  GtkWidget* r = GTK_WIDGET(root);
  // At scale 2 a left edge of 10.3 is 20.6 device pixels, which rounds to 21 and so to 10.5.
  VyxView* snapped = child(r, 2, {10.3f, 0, 20, 20});
  // The y of 40.5 is a whole 81 device pixels. The x is expected 1/256 to the right of 10, as
  // 10.00390625, and the comparison below is fine enough to tell that from a plain 10.
  VyxView* half_y = child(r, 3, {10, 40.5f, 20, 20});
  // Expected at 100 by 0: the fractional width rounds up and the negative height becomes zero.
  VyxView* rounded_up = child(r, 4, {100, 100, 99.2f, -5});
  VyxView* moved = child(r, 5, {5, 200, 20, 20});
  set_host_translation(moved, 20, 0);

  VyxView* mirrored = child(r, 6, {0, 140, 300, 40}, ViewKind::ScrollContainer);
  {
    // The exclusive borrow lives only in this block; a view_state read while it is held would
    // abort.
    auto s = view_state_mut(mirrored);
    s->scroll->horizontal = true;
    s->scroll->mirrored = true;
    s->scroll->content_width = 600;
  }
  // Mirroring measures from the container's right edge: 300 - 10 - 50 puts the left edge at 240.
  VyxView* in_mirror = child(GTK_WIDGET(mirrored), 7, {10, 0, 50, 40});
  VyxView* list = child(r, 8, {300, 0, 100, 100}, ViewKind::ScrollContainer);
  {
    auto s = view_state_mut(list);
    s->scroll->content_height = 1000;
    s->scroll->offset_y = 200;
  }
  VyxView* in_list = child(GTK_WIDGET(list), 9, {0, 250, 100, 20});

  TestWindow window(r, 400, 300);
  ASSERT_TRUE(window.mapped());
  ASSERT_TRUE(window.settle(r));
  EXPECT_EQ(widget_scale(r), 2.0f);

  struct Case {
    const char* name;
    GtkWidget* widget;
    GtkWidget* in;
    float x, y;
  } cases[] = {
      {"left 10.3 at scale 2", GTK_WIDGET(snapped), r, 10.5f, 0},
      {"whole x, fractional y", GTK_WIDGET(half_y), r, 10.00390625f, 40.5f},
      {"host translation", GTK_WIDGET(moved), r, 25, 200},
      {"mirrored container", GTK_WIDGET(in_mirror), GTK_WIDGET(mirrored), 240, 0},
      {"scrolled container", GTK_WIDGET(in_list), GTK_WIDGET(list), 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    graphene_point_t p = origin_in(c.widget, c.in);
    EXPECT_FLOAT_EQ(p.x, c.x);
    EXPECT_FLOAT_EQ(p.y, c.y);
  }
  EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(rounded_up)), 100);
  EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(rounded_up)), 0);

  std::string dump = testing::serialize(testing::render_node_of(r).get());
  EXPECT_NE(dump.find("translate(10.5, 0)"), std::string::npos) << dump;

  if (const char* dir = std::getenv("VYX_HOST_SCREENSHOT_DIR")) {
    EXPECT_TRUE(testing::save_png(r, std::string(dir) + "/view_widgets.png"));
  }
}

TEST_F(ViewWidgets, EachSnapshotPaintsEveryViewOnce) {
  VyxView* root = view(1, {0, 0, 200, 100});
  VyxView* a = child(GTK_WIDGET(root), 2, {10, 10, 50, 50});
  VyxView* b = child(GTK_WIDGET(root), 3, {100, 10, 50, 50});
  TestWindow window(GTK_WIDGET(root), 200, 100);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  // Drops what the first layout painted. The two redraws queued before one settle must then share
  // a single pass, and the root is painted with them though only its children asked.
  hooks_.painted.clear();
  gtk_widget_queue_draw(GTK_WIDGET(a));
  gtk_widget_queue_draw(GTK_WIDGET(b));
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  std::vector<uint32_t> painted = hooks_.painted;
  // Sorting hides the paint order but keeps duplicates, so a view painted twice would still fail
  // the comparison.
  std::sort(painted.begin(), painted.end());
  EXPECT_EQ(painted, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ViewWidgets, OnlySurfaceRootsCountTowardsPaintTime) {
  // Painting takes measurable time, whatever the clock's resolution.
  struct SlowHooks : BlockHooks {
    // Sleeps 1 ms per painted view, which is why a single counted paint already meets the bound of
    // 1 ms checked at the end.
    void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override {
      g_usleep(1000);
      BlockHooks::paint_view_decoration(view, snapshot);
    }
  };
  VyxView* root = view(1, {0, 0, 100, 100});
  set_view_hooks(root, std::make_shared<SlowHooks>());
  VyxView* inner = child(GTK_WIDGET(root), 2, {0, 0, 50, 50});
  TestWindow window(GTK_WIDGET(root), 100, 100);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));

  PaintTiming& timing = paint_timing();
  // The timing object is shared beyond this test, so its total is cleared here and the switch
  // turned off at the end.
  timing.on = true;
  timing.paint = {};
  gtk_widget_queue_draw(GTK_WIDGET(inner));
  ASSERT_TRUE(window.settle(GTK_WIDGET(inner)));
  EXPECT_EQ(timing.paint.count(), 0);

  struct Ignore : SizeCallback {
    void on_size(float, float) override {}
  };
  // Having a size callback is the only thing that changes about the root, so it is what makes its
  // paint count; what the callback does is irrelevant.
  set_size_callback(root, std::make_unique<Ignore>());
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  EXPECT_GE(timing.paint, std::chrono::milliseconds(1));
  timing.on = false;
}

TEST_F(ViewWidgets, HitAreaFollowsStyleAndSlop) {
  VyxView* root = view(1, {0, 0, 200, 100});
  VyxView* v = child(GTK_WIDGET(root), 2, {0, 0, 100, 40});
  TestWindow window(GTK_WIDGET(root), 200, 100);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  struct Case {
    const char* name;
    bool hidden;
    PointerEvents mode;
    // The cases put the top inset first and the right one second. The box is half open: an x of
    // 100 is outside a 100 wide view until a right slop of 1 takes it in, while a y of -5 is just
    // inside a top slop of 5.
    EdgeInsets slop;
    double x, y;
    bool inside;
  } cases[] = {
      {"inside", false, PointerEvents::Auto, {}, 50, 20, true},
      {"right edge is outside", false, PointerEvents::Auto, {}, 100, 20, false},
      {"right slop", false, PointerEvents::Auto, {0, 1, 0, 0}, 100, 20, true},
      {"hidden", true, PointerEvents::Auto, {}, 50, 20, false},
      {"box-none", false, PointerEvents::BoxNone, {}, 50, 20, false},
      {"box-only", false, PointerEvents::BoxOnly, {}, 50, 20, true},
      {"5 above, top slop 5", false, PointerEvents::Auto, {5, 0, 0, 0}, 10, -5, true},
      {"5 above, top slop 4", false, PointerEvents::Auto, {4, 0, 0, 0}, 10, -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // All three settings are written for each case, so none carries over, and the borrow ends
      // before the containment check reads the state.
      auto s = view_state_mut(v);
      s->style.edit().hidden = c.hidden;
      s->props.edit().pointer_events = c.mode;
      s->props.edit().hit_slop = c.slop;
    }
    EXPECT_EQ(gtk_widget_contains(GTK_WIDGET(v), c.x, c.y), c.inside);
  }
}

TEST_F(ViewWidgets, NativeFillKeepsTheHostedWidgetFillingTheView) {
  VyxView* root = view(1, {0, 0, 200, 100});
  VyxView* host = child(GTK_WIDGET(root), 2, {0, 0, 0, 30});
  GtkWidget* hosted = gtk_label_new("native");
  gtk_widget_set_parent(hosted, GTK_WIDGET(host));
  // Registers the label with an empty rectangle; the fill callback writes the view's size into
  // this entry.
  view_state_mut(host)->foreign_children.push_back({hosted, {}});
  set_size_callback(host, std::make_unique<NativeFillCallback>(host, hosted, true));

  TestWindow window(GTK_WIDGET(root), 200, 100);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  EXPECT_FALSE(gtk_widget_get_child_visible(hosted));

  view_state_mut(host)->frame = {0, 0, 1, 1};
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  EXPECT_TRUE(gtk_widget_get_child_visible(hosted));

  view_state_mut(host)->frame = {0, 0, 80.5f, 30};
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  // The callback gets the allocated size, already rounded up.
  EXPECT_EQ(view_state(host)->foreign_children.at(0).rect, (Rect{0, 0, 81, 30}));
  EXPECT_EQ(gtk_widget_get_width(hosted), 81);

  // Dropping the callback runs it once more with the view's size.
  view_state_mut(host)->foreign_children.at(0).rect = {};
  set_size_callback(host, nullptr);
  EXPECT_EQ(view_state(host)->foreign_children.at(0).rect, (Rect{0, 0, 81, 30}));
}

TEST_F(ViewWidgets, TreeFunctions) {
  VyxView* root = view(1, {0, 0, 200, 100});
  GtkWidget* r = GTK_WIDGET(root);
  GtkWidget* a = GTK_WIDGET(child(r, 2, {}));
  GtkWidget* b = GTK_WIDGET(child(r, 3, {}));
  GtkWidget* c = GTK_WIDGET(child(r, 4, {0, 0, 100, 40}));
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_parent(entry, c);
  view_state_mut(VYX_VIEW(c))->foreign_children.push_back({entry, {0, 0, 100, 40}});

  auto order = [&] {
    std::vector<GtkWidget*> out;
    for (GtkWidget* w = gtk_widget_get_first_child(r); w; w = gtk_widget_get_next_sibling(w)) out.push_back(w);
    return out;
  };
  GtkWidget* layers[] = {a, b};
  // Moves the listed children after their siblings in the given order: a, b, c becomes c, a, b. A
  // second call must leave that as it is.
  reorder_children(r, layers);
  EXPECT_EQ(order(), (std::vector<GtkWidget*>{c, a, b}));
  reorder_children(r, layers);
  EXPECT_EQ(order(), (std::vector<GtkWidget*>{c, a, b}));

  TestWindow window(r, 200, 100);
  ASSERT_TRUE(window.settle(r));
  ASSERT_TRUE(gtk_widget_grab_focus(entry));
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window.window()));
  // An entry hands the focus to the text widget inside it, so a descendant counts as well.
  ASSERT_TRUE(focus && (focus == entry || gtk_widget_is_ancestor(focus, entry)));
  release_focus_within(a);
  EXPECT_NE(gtk_root_get_focus(GTK_ROOT(window.window())), nullptr);
  release_focus_within(c);
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window.window())), nullptr);
}

TEST_F(ViewWidgets, HostTranslationRelayoutsOnlyOnChange) {
  VyxView* v = view(4, {});
  // No window or parent takes this view, so the test claims the floating reference and drops it
  // itself.
  g_object_ref_sink(v);
  set_host_translation(v, 3, 0);
  set_host_translation(v, 3, 0);
  set_host_translation(v, NAN, 0);
  set_host_translation(v, NAN, 0);  // NaN never equals the stored value
  // One entry for the first 3, none for the repeat, and one for each NaN make three.
  EXPECT_EQ(hooks_.backdrops_invalidated, (std::vector<uint32_t>{4, 4, 4}));
  g_object_unref(v);
}

TEST_F(ViewWidgets, DisposeUnparentsChildren) {
  VyxView* parent = view(1, {});
  g_object_ref_sink(parent);
  GtkWidget* kept = GTK_WIDGET(child(GTK_WIDGET(parent), 2, {}));
  // The extra reference keeps the child alive past its parent, so that its parent pointer can
  // still be read.
  g_object_ref(kept);
  g_object_unref(parent);
  EXPECT_EQ(gtk_widget_get_parent(kept), nullptr);
  g_object_unref(kept);
}

TEST_F(ViewWidgets, NavLayerPaintsItsColourThenItsContent) {
  VyxNavLayer* layer = vyx_nav_layer_new();
  GdkRGBA blue{0, 0, 1, 1};
  graphene_rect_t small = GRAPHENE_RECT_INIT(5, 5, 10, 10);
  GskRenderNode* content = gsk_color_node_new(&blue, &small);
  // The content is set before the colour, so the order found below comes from the painting and not
  // from the order of the calls.
  nav_layer_set_node(layer, RenderNodePtr(content));
  nav_layer_set_background(layer, GdkRGBA{1, 0, 0, 1});
  TestWindow window(GTK_WIDGET(layer), 60, 30);
  ASSERT_TRUE(window.settle(GTK_WIDGET(layer)));

  RenderNodePtr node = testing::render_node_of(GTK_WIDGET(layer));
  ASSERT_EQ(gsk_render_node_get_node_type(node.get()), GSK_CONTAINER_NODE);
  ASSERT_EQ(gsk_container_node_get_n_children(node.get()), 2u);
  GskRenderNode* background = gsk_container_node_get_child(node.get(), 0);
  ASSERT_EQ(gsk_render_node_get_node_type(background), GSK_COLOR_NODE);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(background, &bounds);
  EXPECT_EQ(bounds.size.width, 60);
  EXPECT_EQ(bounds.size.height, 30);
  const GdkRGBA red{1, 0, 0, 1};
  EXPECT_TRUE(gdk_rgba_equal(gsk_color_node_get_color(background), &red));
  // Compares pointers: the layer must pass on the very node it was given, not a copy.
  EXPECT_EQ(gsk_container_node_get_child(node.get(), 1), content);
}

using ViewWidgetsDeathTest = ViewWidgets;

TEST_F(ViewWidgetsDeathTest, OverlappingBorrowOfAViewAborts) {
  VyxView* v = vyx_view_new();
  g_object_ref_sink(v);
  // The block runs in a child process, where both borrows last until its closing brace. This
  // process never takes them, so it can release the view normally afterwards.
  EXPECT_DEATH(
      {
        auto writing = view_state_mut(v);
        auto reading = view_state(v);
      },
      "shared borrow of view state while it is exclusively borrowed");
  g_object_unref(v);
}

}  // namespace
}  // namespace vyx::host
