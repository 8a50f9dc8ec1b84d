// Which container a wheel scrolls, focus reveal and sticky children, with
// real widgets laid out on the test display.
#include <cmath>

#include "host/hooks.hpp"
#include "common/glib/glib_ptr.hpp"
#include "host/scroll/scroll_targeting.hpp"
#include "tests/support/scroll_fixture.hpp"

namespace vyx::host {
namespace {

class Targeting : public testing::ScrollFixture {
 protected:
  bool settle() { return window_->settle(GTK_WIDGET(surface_->root())); }
  uint32_t target_at(float x, float y, float dx, float dy) {
    ViewPtr v = scroll_target_at(*surface_, x, y, dx, dy);
    return v ? view_state(v.get())->node_id : 0;
  }
  // The node's top edge in the coordinates of `in`, as laid out.
  float top_in(uint32_t node, uint32_t in) {
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(GTK_WIDGET(view(node)), GTK_WIDGET(view(in)), &b)) return NAN;
    return b.origin.y;
  }
  float animation_target(uint32_t node) {
    auto* anim = std::get_if<scroll_phase::Animating>(&view_state(view(node))->scroll->motion);
    return anim ? anim->to : NAN;
  }
};

TEST_F(Targeting, WheelFindsTheContainerAlongItsDominantAxis) {
  container(10, {0, 0, 400, 600}, 400, 2000);
  container(11, {0, 100, 400, 150}, 1000, 150, true, {}, {}, 10);
  plain(12, {0, 0, 1000, 150}, 11);
  ASSERT_TRUE(settle());
  EXPECT_EQ(target_at(50, 150, 0, 30), 10u);   // vertical over the row: the list
  EXPECT_EQ(target_at(50, 150, 30, 5), 11u);   // horizontal: the row
  EXPECT_EQ(target_at(50, 150, -30, 0), 0u);   // the row is at its start
  EXPECT_EQ(target_at(50, 400, 0, -30), 0u);   // the list is at its top
  EXPECT_EQ(target_at(50, 400, 0, 30), 10u);

  // A row with no vertical container around it takes a vertical wheel.
  container(13, {0, 0, 400, 100}, 1000, 100, true);
  ASSERT_TRUE(settle());
  EXPECT_EQ(target_at(50, 50, 0, 30), 13u);

  // Disabled containers are passed over.
  ScrollConfig off;
  off.scroll_enabled = false;
  apply(op::SetScrollConfig{off, 10});
  EXPECT_EQ(target_at(50, 400, 0, 30), 0u);
}

TEST_F(Targeting, ANestedListAtItsEndLeavesTheWheelToTheOuterList) {
  container(10, {0, 0, 400, 600}, 400, 2000);
  container(11, {0, 100, 400, 200}, 400, 1000, false, {}, {}, 10);
  ASSERT_TRUE(settle());
  EXPECT_EQ(target_at(50, 150, 0, 30), 11u);
  scroll_set_position(*surface_, view(11), 800);
  EXPECT_EQ(target_at(50, 150, 0, 30), 10u);
  EXPECT_EQ(target_at(50, 150, 0, -30), 11u);
}

TEST_F(Targeting, NativeScrollersAreLeftToGtk) {
  container(10, {0, 0, 400, 600}, 400, 2000);
  plain(11, {0, 0, 400, 200}, 10);
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), gtk_text_view_new());
  attach_child_widget(view(11), scrolled, {0, 0, 400, 100});
  attach_child_widget(view(11), gtk_label_new("plain"), {0, 100, 400, 100});
  ASSERT_TRUE(settle());
  EXPECT_EQ(target_at(50, 50, 0, 30), 0u);
  EXPECT_EQ(target_at(50, 150, 0, 30), 10u);
}

TEST_F(Targeting, RevealScrollsTheFocusedWidgetInWithAMargin) {
  container(20, {0, 0, 400, 300}, 400, 2000);
  plain(21, {0, 310, 200, 30}, 20);  // 10 px below the bottom
  plain(22, {0, 400, 200, 500}, 20);  // taller than the viewport
  container(23, {0, 0, 400, 40}, 400, 200, false, {}, {}, 1);
  plain(24, {0, 50, 100, 10}, 23);
  ASSERT_TRUE(settle());

  // 40 px of overflow plus the 16 px margin, over 300 ms.
  scroll_into_view(*surface_, GTK_WIDGET(view(21)));
  EXPECT_FLOAT_EQ(animation_target(20), 56);
  EXPECT_DOUBLE_EQ(std::get<scroll_phase::Animating>(scroll(view(20)).motion).duration_ms, 300);
  // Aiming from where the running animation ends: a tall view gets its top
  // 16 px inside.
  scroll_into_view(*surface_, GTK_WIDGET(view(22)));
  EXPECT_FLOAT_EQ(animation_target(20), 384);
  // Already in view: nothing moves.
  scroll_into_view(*surface_, GTK_WIDGET(view(22)));
  EXPECT_FLOAT_EQ(animation_target(20), 384);
  // A 40 px container keeps a quarter of itself as the margin.
  scroll_into_view(*surface_, GTK_WIDGET(view(24)));
  EXPECT_FLOAT_EQ(animation_target(23), 30);
  // The root, and widgets outside it, reveal nothing.
  scroll_into_view(*surface_, GTK_WIDGET(surface_->root()));
  GtkWidget* outside = g_object_ref_sink(gtk_label_new("x"));
  scroll_into_view(*surface_, outside);
  g_object_unref(outside);
}

TEST_F(Targeting, NestedContainersRevealTogether) {
  container(30, {0, 0, 400, 300}, 400, 2000);
  container(31, {0, 400, 400, 200}, 400, 1000, false, {}, {}, 30);
  plain(32, {0, 300, 100, 20}, 31);
  ASSERT_TRUE(settle());
  scroll_into_view(*surface_, GTK_WIDGET(view(32)));
  EXPECT_FLOAT_EQ(animation_target(31), 136);
  // The outer list aims at where the inner one will put the view.
  EXPECT_FLOAT_EQ(animation_target(30), 300);
}

TEST_F(Targeting, FocusingAnEntryAnimatesItIntoView) {
  set_scroll_clock(nullptr);
  container(20, {0, 0, 400, 300}, 400, 2000);
  plain(21, {0, 310, 200, 30}, 20);
  GtkWidget* entry = gtk_entry_new();
  attach_child_widget(view(21), entry, {0, 0, 200, 30});
  ASSERT_TRUE(settle());
  gtk_widget_grab_focus(entry);
  EXPECT_FLOAT_EQ(animation_target(20), 56);
  ASSERT_TRUE(testing::run_until([&] { return !scroll(view(20)).tick_attached; }));
  EXPECT_EQ(offset(view(20)), 56);
  ASSERT_TRUE(settle());
  EXPECT_FLOAT_EQ(top_in(21, 20), 254);  // its end 16 px inside the 300 px list
}

class KeyHooks : public PlainHooks {
 public:
  bool handle_scroll_key(Surface*, unsigned keyval, unsigned) override {
    keys.push_back(keyval);
    return true;
  }
  std::vector<unsigned> keys;
};

// The window's key controllers: GTK's own and the one for scroll keys.
std::vector<corvanta::glib::ObjectPtr<GObject>> key_controllers(GtkWidget* window) {
  std::vector<corvanta::glib::ObjectPtr<GObject>> out;
  GListModel* controllers = gtk_widget_observe_controllers(window);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    corvanta::glib::ObjectPtr<GObject> c(static_cast<GObject*>(g_list_model_get_item(controllers, i)));
    if (GTK_IS_EVENT_CONTROLLER_KEY(c.get())) out.push_back(std::move(c));
  }
  g_object_unref(controllers);
  return out;
}

int press_page_down(const std::vector<corvanta::glib::ObjectPtr<GObject>>& controllers) {
  int handled_count = 0;
  for (const auto& c : controllers) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(c.get(), "key-pressed", GDK_KEY_Page_Down, 0u, GdkModifierType(0), &handled);
    handled_count += handled ? 1 : 0;
  }
  return handled_count;
}

TEST_F(Targeting, TheWindowKeyControllerAsksTheScrollKeyHandler) {
  auto keys = std::make_shared<KeyHooks>();
  restart_with(keys);
  auto controllers = key_controllers(GTK_WIDGET(window_->window()));
  EXPECT_EQ(press_page_down(controllers), 1);
  EXPECT_EQ(keys->keys, (std::vector<unsigned>{GDK_KEY_Page_Down}));

  // Realized again in the same window, the root adds no second controller.
  gtk_widget_unrealize(GTK_WIDGET(surface_->root()));
  gtk_widget_realize(GTK_WIDGET(surface_->root()));
  EXPECT_EQ(key_controllers(GTK_WIDGET(window_->window())).size(), controllers.size());

  // Once the surface is gone the key is not handled.
  std::weak_ptr<Surface> gone = surface_;
  destroy_surface(*surface_);
  surface_.reset();
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(press_page_down(controllers), 0);
  EXPECT_EQ(keys->keys.size(), 1u);
  surface_ = create_surface(DisplayInfo{}, surface_hooks_);  // for TearDown
}

TEST_F(Targeting, StickyChildrenFollowTheOffsetWithinTheirRange) {
  container(40, {0, 0, 400, 300}, 400, 2000);
  plain(41, {0, 100, 400, 40}, 40);
  apply(op::SetStickyHeaders{{StickyEntry{std::nullopt, 41, 100, 400}}, 40});
  plain(42, {0, 200, 400, 40}, 40);
  // The sticky child stays last, painting above the content.
  EXPECT_EQ(gtk_widget_get_last_child(GTK_WIDGET(view(40))), GTK_WIDGET(view(41)));

  struct Case {
    float offset;
    float translation;
  } cases[] = {{250, 150}, {500, 300}, {50, 0}};
  for (const Case& c : cases) {
    scroll_set_position(*surface_, view(40), c.offset);
    EXPECT_EQ(view_state(view(41))->host_translation_y, c.translation) << c.offset;
  }
  scroll_set_position(*surface_, view(40), 250);
  ASSERT_TRUE(settle());
  EXPECT_FLOAT_EQ(top_in(41, 40), 0);  // pinned at the top edge
  EXPECT_FLOAT_EQ(top_in(42, 40), -50);

  // An animated value pushes it further; the layout pass applies it.
  apply(op::SetStickyHeaders{{StickyEntry{7, 41, 100, 400}}, 40});
  surface_->layout_tree.borrow_mut()->set_animated_value(7, 20);
  apply_layout_pass(*surface_);
  EXPECT_EQ(view_state(view(41))->host_translation_y, 170);

  // Leaving the list puts it back.
  apply(op::SetStickyHeaders{{}, 40});
  EXPECT_EQ(view_state(view(41))->host_translation_y, 0);
}

}  // namespace
}  // namespace vyx::host
