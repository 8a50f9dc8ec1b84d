/*
 * Checks that a new viewer picture starts with no paintable and no counted bytes, and that
 * freezing before each paintable change lets several changes in one main loop turn reach listeners
 * as a single notification.
 */
#include "desktop/platform/presenter/viewer_picture.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

void count_notify(GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }

TEST(ViewerPicture, ShrinksAndContainsAndStartsEmpty) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  ViewerPicture picture = new_viewer_picture();
  EXPECT_TRUE(gtk_picture_get_can_shrink(picture.picture.get()));
  EXPECT_EQ(gtk_picture_get_content_fit(picture.picture.get()), GTK_CONTENT_FIT_CONTAIN);
  EXPECT_EQ(gtk_picture_get_paintable(picture.picture.get()), nullptr);
  EXPECT_EQ(picture.shown_bytes, 0u);
}

TEST(ViewerPicture, TwoPaintableChangesInOneTurnNotifyOnce) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  ViewerPicture picture = new_viewer_picture();
  int notifications = 0;
  g_signal_connect(picture.picture.get(), "notify::paintable", G_CALLBACK(count_notify), &notifications);
  GdkPaintable* first = gdk_paintable_new_empty(4, 4);
  GdkPaintable* second = gdk_paintable_new_empty(8, 8);

  // No thaw is called here: the held notification arrives once the main loop runs, and GObject
  // merges repeated changes of one property while frozen.
  freeze_picture_notify(picture);
  gtk_picture_set_paintable(picture.picture.get(), first);
  freeze_picture_notify(picture);
  gtk_picture_set_paintable(picture.picture.get(), second);
  EXPECT_EQ(notifications, 0);
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return notifications > 0; }));
  // Drains whatever is still pending without blocking, so a second notification would be counted
  // before the exact check.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(notifications, 1);

  picture.shown_bytes = 64;
  clear_viewer_picture(picture);
  EXPECT_EQ(gtk_picture_get_paintable(picture.picture.get()), nullptr);
  EXPECT_EQ(picture.shown_bytes, 0u);
  // Clearing adds one more notification, taking the count from 1 to 2.
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return notifications == 2; }));
  g_object_unref(first);
  g_object_unref(second);
}

}  // namespace
}  // namespace corvanta::viewer
