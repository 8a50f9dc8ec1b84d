/*
 * Checks how show_frame puts decoded frames on a GtkPicture: one paintable stays in place while
 * the frame behind it changes, and it draws itself as a texture or through cairo. Test frames come
 * from a shared budget and texture slot, and the slot's count of live textures shows when a
 * replaced frame has really been let go. Whatever still refers to a frame, such as a render node,
 * keeps that count up.
 */
#include "desktop/platform/presenter/frame_paintable.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "common/glib/glib_ptr.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

using vyx::host::RenderNodePtr;
using vyx::host::testing::init_gtk;

// Frames of one size from one budget, their left half one colour and their
// right half another (BGRA), the alpha byte left at zero: a decoded frame is
// opaque whatever that byte holds.
struct Frames {
  // Declared above slot because members are initialised in declaration order and the slot is
  // created from this budget.
  std::shared_ptr<FrameBudget> budget =
      FrameBudget::create(kViewerDecoderLimits, std::make_shared<const std::function<void()>>([] {}));
  uint32_t width, height;
  std::shared_ptr<TextureSlot> slot;

  Frames(uint32_t w, uint32_t h) : width(w), height(h), slot(**create_texture_slot(budget, w, h)) {}

  // Builds a frame and turns it into a texture that counts against slot. If the build fails, the
  // expectation is recorded and an empty texture is returned, which show_frame ignores.
  FrameTexture make(const char* left, const char* right) {
    DecodedFrame f;
    f.width = width;
    f.height = height;
    // Rows are packed at four bytes a pixel: a 16 by 8 frame has a stride of 64 and 512 bytes in
    // all. The cast makes the product 64 bits wide.
    f.stride = 4 * uint64_t{width};
    f.pixels = PixelBuffer::allocate(f.stride * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Copies the three colour bytes only. With a width of 16, columns 0 to 7 get the left
        // colour and 8 to 15 the right.
        std::memcpy(&f.pixels.data[y * f.stride + 4 * x], x < width / 2 ? left : right, 3);
        f.pixels.data[y * f.stride + 4 * x + 3] = 0;
      }
    }
    f.reservation = **budget->reserve({1, f.pixels.size, 1, f.pixels.size});
    f.slot = slot;
    auto built = build_frame_texture(std::move(f), *budget);
    EXPECT_TRUE(std::holds_alternative<FrameTexture>(built));
    return std::holds_alternative<FrameTexture>(built) ? std::move(std::get<FrameTexture>(built)) : FrameTexture{};
  }
};

// These hold zero bytes, so they must be copied by length and not treated as C strings.
constexpr const char* kRed = "\x00\x00\xff";   // BGR
constexpr const char* kBlue = "\xff\x00\x00";
constexpr const char* kGreen = "\x00\xff\x00";

struct Counts {
  int contents = 0;
  int size = 0;
};
void count_contents(GdkPaintable*, gpointer data) { ++static_cast<Counts*>(data)->contents; }
void count_size(GdkPaintable*, gpointer data) { ++static_cast<Counts*>(data)->size; }

// Records what the paintable draws at the given size. Freeing the snapshot hands over its node, so
// only the node is left to release.
RenderNodePtr snapshot_of(GdkPaintable* paintable, double width, double height) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  return RenderNodePtr(gtk_snapshot_free_to_node(snapshot));
}

TEST(FramePaintable, APictureKeepsItsPaintableAcrossFramesAndFollowsTheirSize) {
  ASSERT_TRUE(init_gtk());
  // A new widget has a floating reference; sinking it gives the pointer a reference of its own to
  // drop.
  glib::ObjectPtr<GtkPicture> picture(GTK_PICTURE(g_object_ref_sink(gtk_picture_new())));
  Frames small(16, 8), large(32, 16);

  show_frame(picture.get(), small.make(kRed, kBlue));
  GdkPaintable* shown = gtk_picture_get_paintable(picture.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown), 16);
  EXPECT_EQ(gdk_paintable_get_intrinsic_height(shown), 8);
  Counts counts;
  // Connected after the first frame, so the counts cover only the frames that follow.
  g_signal_connect(shown, "invalidate-contents", G_CALLBACK(count_contents), &counts);
  g_signal_connect(shown, "invalidate-size", G_CALLBACK(count_size), &counts);

  show_frame(picture.get(), small.make(kGreen, kGreen));
  EXPECT_EQ(gtk_picture_get_paintable(picture.get()), shown) << "a new frame, the same paintable";
  EXPECT_EQ(counts.contents, 1);
  EXPECT_EQ(counts.size, 0);
  EXPECT_EQ(small.slot->live_textures(), 1) << "the frame it replaced went back";

  show_frame(picture.get(), large.make(kRed, kRed));
  EXPECT_EQ(gtk_picture_get_paintable(picture.get()), shown);
  EXPECT_EQ(counts.contents, 2);
  // Only the step from 16 by 8 to 32 by 16 changed the size, while both frames changed the
  // contents.
  EXPECT_EQ(counts.size, 1);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown), 32);
  EXPECT_EQ(small.slot->live_textures(), 0);

  show_frame(picture.get(), FrameTexture{});
  EXPECT_EQ(gtk_picture_get_paintable(picture.get()), shown) << "no texture changes nothing";
  EXPECT_EQ(counts.contents, 2);

  // Anything else shown is replaced by a frame paintable.
  glib::ObjectPtr<GdkPaintable> other(gdk_paintable_new_empty(4, 4));
  // The foreign paintable is 4 by 4, so a width of 32 afterwards can only come from the frame.
  gtk_picture_set_paintable(picture.get(), other.get());
  show_frame(picture.get(), large.make(kBlue, kBlue));
  EXPECT_NE(gtk_picture_get_paintable(picture.get()), other.get());
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(gtk_picture_get_paintable(picture.get())), 32);
  // Dropping the paintable must also release the last frame it held.
  gtk_picture_set_paintable(picture.get(), nullptr);
  EXPECT_EQ(large.slot->live_textures(), 0);
}

TEST(FramePaintable, CairoScalesTheFrameFromItsRowsAndKeepsThemWhileItsDrawingLives) {
  ASSERT_TRUE(init_gtk());
  GtkWidget* widget = gtk_picture_new();
  glib::ObjectPtr<GtkPicture> picture(GTK_PICTURE(g_object_ref_sink(widget)));
  Frames frames(16, 8);

  // No window yet: nothing says cairo draws it, so it is the texture.
  show_frame(picture.get(), frames.make(kRed, kBlue));
  GdkPaintable* shown = gtk_picture_get_paintable(picture.get());
  // Drawn at 8 by 4, half the frame's size in each direction.
  RenderNodePtr texture_node = snapshot_of(shown, 8, 4);
  ASSERT_EQ(gsk_render_node_get_node_type(texture_node.get()), GSK_TEXTURE_NODE);
  glib::ObjectPtr<GdkPaintable> image(gdk_paintable_get_current_image(shown));
  EXPECT_EQ(GDK_PAINTABLE(gsk_texture_node_get_texture(texture_node.get())), image.get());
  // Both hold the first frame's texture. Kept alive, they would stop the live count from falling
  // to 1 at the end.
  texture_node.reset();
  image.reset();

  vyx::host::testing::TestWindow window(widget, 64, 32);
  ASSERT_TRUE(window.mapped());
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.window()));
  // The rest of the test holds only for a cairo renderer, so another one stops it here.
  ASSERT_TRUE(renderer && GSK_IS_CAIRO_RENDERER(renderer)) << "the test display renders by cairo";

  RenderNodePtr node = snapshot_of(shown, 8, 4);
  ASSERT_EQ(gsk_render_node_get_node_type(node.get()), GSK_CAIRO_NODE);
  // The next frame takes the paintable's place; the drawing recorded still
  // reads the one before, which stays alive until the drawing goes.
  show_frame(picture.get(), frames.make(kGreen, kGreen));
  // The replaced frame, still held by the recorded drawing, and the green one now shown.
  EXPECT_EQ(frames.slot->live_textures(), 2);

  // Rendered after the replacement, so red and blue pixels prove that the drawing reads the old
  // frame's rows; the new frame would give green.
  vyx::host::testing::Pixels pixels =
      vyx::host::testing::render_pixels(widget, node.get(), GRAPHENE_RECT_INIT(0, 0, 8, 4));
  ASSERT_EQ(pixels.width, 8);
  ASSERT_EQ(pixels.height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* px = pixels.at(x, y);
      // Each drawn pixel covers two frame columns, so pixels 0 to 3 come from the red columns 0 to
      // 7. The colour edge falls between pixels 3 and 4, which is why exact values can be expected
      // with no blending.
      const bool red = x < 4;
      EXPECT_EQ(px[0], red ? 255 : 0) << x << "," << y;
      EXPECT_EQ(px[2], red ? 0 : 255) << x << "," << y;
      EXPECT_EQ(px[3], 255) << "opaque, whatever the alpha byte holds";
    }
  }
  node.reset();
  // The window's own drawing of the old frame goes at its next redraw.
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return frames.slot->live_textures() == 1; }))
      << "the old frame went with its drawings";
}

}  // namespace
}  // namespace corvanta::viewer
