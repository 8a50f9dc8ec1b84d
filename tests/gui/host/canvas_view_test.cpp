// Canvas views on the test display: tiles in the view's rendering, images
// loaded once per URL, and what the cairo renderer shows.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "host/canvas/canvas_view.hpp"
#include "host/image/image_loading.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/batch_surface.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host::testing {
namespace {

namespace seg = canvas_seg;
using V = CanvasValue;
// Canvas commands take their numbers as CanvasValue; this makes a literal one from a plain float.
V l(float v) { return V::lit(v); }

// Each test sends one command list through canvas(), finds the view by its id and lets it settle
// or waits on its state, then checks the render node, the drawn pixels or the canvas state.
class CanvasTest : public BatchSurfaceWith<RenderHooks> {
 protected:
  CanvasTest() : BatchSurfaceWith(640, 320) {}
  void before_window() override { *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_); }
  // The base class is torn down first, then the temporary image goes. file_ stays empty in tests
  // that write none, and nothing is unlinked then.
  void TearDown() override {
    BatchSurfaceWith::TearDown();
    if (!file_.empty()) g_unlink(file_.c_str());
  }
  // One batch creates the view, puts it under node 1 and gives it a frame at the origin before its
  // commands arrive; the later ops name the id that the first one creates.
  void canvas(uint32_t id, float w, float h, std::vector<CanvasCommand> commands) {
    run({op::CreateView{id, ViewKind::Canvas}, op::InsertChild{0, 0, 1, id}, op::SetFrame{0, 0, w, h, id},
         op::SetCanvasCommands{make_canvas_commands(std::move(commands)), id}});
  }

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::string file_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CanvasTest, PaintsTilesAndTheStrokedPath) {
  // A small FillRect stands between two segments of the path. It must not disturb the path being
  // built: the final Stroke still has to draw both lines, from (20, 20) to (580, 20) and down to
  // (580, 280).
  canvas(2, 600, 300,
         {canvas_cmd::FillStyle{CanvasPaint::solid(0x3366CCFF)}, canvas_cmd::FillRect{l(0), l(0), l(600), l(300)},
          canvas_cmd::StrokeStyle{CanvasPaint::solid(0xFF0000FF)}, canvas_cmd::LineWidth{l(6)},
          canvas_cmd::PathSegment{seg::MoveTo{l(20), l(20)}}, canvas_cmd::PathSegment{seg::LineTo{l(580), l(20)}},
          canvas_cmd::FillRect{l(0), l(200), l(10), l(10)}, canvas_cmd::PathSegment{seg::LineTo{l(580), l(280)}}, canvas_cmd::Stroke{}});
  VyxView* v = view(2);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(v)));
  RenderNodePtr node = render_node_of(GTK_WIDGET(v));
  ASSERT_TRUE(node);
  EXPECT_EQ(count(serialize(node.get()), "texture {"), 6u);  // 3 × 2 tiles at scale 1
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, 600, 300);
  Pixels px = render_pixels(GTK_WIDGET(v), node.get(), viewport);
  ASSERT_EQ(px.width, 600);
  // The line is 6 wide around y = 20, so it covers 17 to 23. The ground has only 0x33 in its red
  // channel, so 255 can come from the stroke alone.
  EXPECT_EQ(px.at(300, 20)[0], 255);  // first segment, red
  EXPECT_EQ(px.at(580, 150)[0], 255);  // second segment
  EXPECT_EQ(px.at(300, 150)[2], 0xCC);  // the blue ground
  save_png(GTK_WIDGET(v), "/tmp/canvas_view_test.png");
}

TEST_F(CanvasTest, OneLoadPerUrlThenAFullRedraw) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, 8, 8);
  gdk_pixbuf_fill(pixbuf, 0x00FF00FF);
  // The process id keeps runs side by side from sharing a file. The path is stored before the
  // image is written, so TearDown removes it even if a later check ends the test.
  file_ = std::string(g_get_tmp_dir()) + "/canvas-test-" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file_.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const auto url = canvas_string(file_);
  // Only the difference counts, since earlier tests in the same process may have decoded images
  // too.
  const uint64_t before = image_decodes_started();
  canvas(3, 100, 40,
         {canvas_cmd::DrawImage{std::nullopt, url, l(0), l(0), l(20), l(20)},
          canvas_cmd::DrawImage{std::nullopt, url, l(30), l(0), l(20), l(20)},
          canvas_cmd::DrawImage{std::nullopt, url, l(60), l(0), l(20), l(20)}, canvas_cmd::FillRect{l(0), l(30), l(100), l(10)}});
  VyxView* v = view(3);
  ASSERT_NE(v, nullptr);
  // A single cache entry is not enough: its value has to be set as well, which tells a finished
  // load from an entry still without an image.
  auto loaded = [&] {
    auto s = view_state(v);
    return s->canvas && s->canvas->image_cache.size() == 1 && bool(s->canvas->image_cache.begin()->second);
  };
  ASSERT_TRUE(run_until(loaded));
  EXPECT_EQ(image_decodes_started() - before, 1u);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(v)));
  RenderNodePtr node = render_node_of(GTK_WIDGET(v));
  Pixels px = render_pixels(GTK_WIDGET(v), node.get(), GRAPHENE_RECT_INIT(0, 0, 100, 40));
  // These are the middles of the three images, which cover x 0 to 20, 30 to 50 and 60 to 80. One
  // decode has to serve all of them.
  for (int x : {10, 40, 70}) EXPECT_EQ(px.at(x, 10)[1], 255) << x;
  // x = 25 lies in the gap between the first two images and stays transparent, while the bar
  // below, drawn by the last command, must be there after the redraw as well.
  EXPECT_EQ(px.at(25, 10)[3], 0);
  EXPECT_EQ(px.at(50, 35)[3], 255);
}

TEST_F(CanvasTest, AClippedOutCanvasWaitsUntilItShows) {
  canvas(4, 50, 50, {canvas_cmd::FillRect{l(0), l(0), l(50), l(50)}});
  // x = 2000 is far beyond the right edge of the 640 wide surface, so no part of the view can
  // show.
  run({op::SetFrame{2000, 0, 50, 50, 4}});
  VyxView* v = view(4);
  ASSERT_NE(v, nullptr);
  auto deferred = [&] { return view_state(v)->canvas->deferred; };
  window_->settle(GTK_WIDGET(surface_->root()));
  ASSERT_TRUE(run_until(deferred, std::chrono::seconds(3)));
  EXPECT_FALSE(view_state(v)->canvas->retained);
  run({op::SetFrame{0, 0, 50, 50, 4}});
  // Both halves are needed: the deferred flag must clear, and a drawing must now be retained where
  // there was none before.
  ASSERT_TRUE(run_until([&] { return !deferred() && view_state(v)->canvas->retained.has_value(); }));
}

}  // namespace
}  // namespace vyx::host::testing
