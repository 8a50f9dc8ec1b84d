// A viewer picture's input binding on the test display, over a streaming
// transport without threads: the test plays the writer and reads the records
// in the order they would go out.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/platform/window/viewer_input_binding.hpp"
#include "desktop/session/testing/input_transport.hpp"
#include "tests/support/widget_harness.hpp"

// Last: its X11 macros clash with the headers above.
#include <gdk/x11/gdkx.h>

namespace corvanta::viewer {
namespace {

namespace harness = vyx::host::testing;

using testing::input_stream;

std::vector<Bytes> written(const TransportHandle& transport) { return testing::take_written_records(transport); }

// "kind pressed" of each key and button record (header of five bytes; the
// pressed byte follows the sequence and key code, or the ids and button).
std::vector<std::string> presses(const std::vector<Bytes>& records) {
  std::vector<std::string> out;
  for (const Bytes& record : records) {
    if (record.size() > 11 && record[0] == 22) out.push_back("key " + std::to_string(record[11]));
    if (record.size() > 18 && record[0] == 20) out.push_back("button " + std::to_string(record[18]));
  }
  return out;
}

bool click_centre(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native || gtk_widget_get_width(widget) <= 0) return false;
  const graphene_point_t centre =
      GRAPHENE_POINT_INIT(gtk_widget_get_width(widget) / 2.0f, gtk_widget_get_height(widget) / 2.0f);
  graphene_point_t in_native;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &centre, &in_native)) return false;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  const std::string xid = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(native)));
  return harness::xdotool("mousemove --window " + xid + " " + std::to_string(static_cast<int>(in_native.x + sx)) +
                          " " + std::to_string(static_cast<int>(in_native.y + sy)) + " click 1");
}

// The window's menu is a popup that holds keyboard and pointer while open;
// GDK reports the end of those grabs with the next click or key. They are not
// the picture's grabs: the click and the key after the menu closed reach the
// host, press and release, and input keeps flowing.
TEST(ViewerInputBinding, TheClickAndTheKeyAfterAMenuClosedGoOutWhole) {
  if (!harness::init_gtk() || !harness::xdotool("version")) GTEST_SKIP() << "needs the test display and xdotool";
  TransportHandle transport = testing::streaming_input_transport(3, 4);
  ASSERT_TRUE(transport);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_button = gtk_button_new_with_label("Menu");
  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), gtk_label_new("Natural Scrolling"));
  gtk_widget_set_parent(popover, menu_button);
  GtkWidget* picture = gtk_picture_new();
  gtk_widget_set_size_request(picture, 320, 180);
  gtk_widget_set_vexpand(picture, TRUE);
  gtk_box_append(GTK_BOX(box), menu_button);
  gtk_box_append(GTK_BOX(box), picture);
  harness::TestWindow window(box, 400, 260);
  // A popover is its parent's to unparent, on every path, before the window goes.
  std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> popover_parent(popover, gtk_widget_unparent);
  ASSERT_TRUE(window.mapped());
  ASSERT_TRUE(window.settle(picture));

  auto outcome = std::make_shared<uint8_t>(0);
  std::shared_ptr<ViewerInputBinding> binding = viewer_surface_controllers(GTK_PICTURE(picture), transport, outcome);
  inhibit_viewer_shortcuts(*binding, window.window());
  ASSERT_EQ(sync_input_focus(*binding, InputParameters{input_stream(), 3, 4, false, 1280, 720}), InputOutcome{});
  ASSERT_TRUE(harness::focus_for_keys(window.window(), "viewer-input-binding-test"));

  // The menu opens and closes again, then the user clicks into the picture.
  gtk_popover_popup(GTK_POPOVER(popover));
  EXPECT_TRUE(harness::run_until([&] { return gtk_widget_get_mapped(popover); }));
  gtk_popover_popdown(GTK_POPOVER(popover));
  EXPECT_TRUE(harness::run_until([&] { return !gtk_widget_get_mapped(popover); }));
  ASSERT_TRUE(click_centre(picture));
  harness::take_display_events();
  EXPECT_TRUE(harness::run_until([&] { return binding_capture(*binding).active(); }));
  EXPECT_EQ(presses(written(transport)), (std::vector<std::string>{"button 1", "button 0"}));

  // Written only once GTK has taken every event: what a release-all in
  // between withdraws never goes out.
  ASSERT_TRUE(harness::xdotool("key a"));
  harness::take_display_events();
  EXPECT_EQ(presses(written(transport)), (std::vector<std::string>{"key 1", "key 0"}));
  EXPECT_TRUE(binding_capture(*binding).active());
  EXPECT_NE(binding_capture(*binding).release_reason(), release_reason::kRefused);
  EXPECT_EQ(*outcome, 0);

  binding.reset();
  close_transport(transport);
}

}  // namespace
}  // namespace corvanta::viewer
