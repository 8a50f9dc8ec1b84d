/*
 * Exercises the decoder on images encoded in memory, so the tests need no sample files. Helpers
 * build GIF, WebP, PNG, JPEG and gzip bytes with the usual libraries; each decode test passes such
 * bytes to decode_image and compares size, delays, loop count or cost with numbers worked out from
 * the input. Where pixels matter, the texture is read back as premultiplied B, G, R, A, so index 0
 * is blue and index 2 is red. The last test calls area_shrink and shrunk_size directly on tiny
 * rows.
 */
#include "host/image/image_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace vyx::host {
namespace {

using Bytes = std::vector<uint8_t>;

// One rectangle of a single colour, placed on the GIF canvas by its left and top offsets.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  uint8_t color = 1;  // index into red, green, blue, white
  // Hundredths of a second, the unit GIF stores: 2 here becomes 20 ms after decoding.
  int delay_cs = 0;
};

// Output callback for giflib, called many times per file. UserData is the Bytes given to EGifOpen,
// which must outlive the encoder; returning fewer than `length` would signal a write error.
int write_gif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A GIF of solid-colour frames; `cut_third` truncates it inside the third frame.
Bytes make_gif(int width, int height, const std::vector<GifFrame>& frames, std::optional<int> loops,
               bool cut_third = false) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_gif, &error);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Selects GIF89a, the version that has extension blocks. It must precede the screen descriptor,
  // since the version header is written along with it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  if (loops) {
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    // Sub-block id 1, then the repetition count with its low byte first.
    const uint8_t count[3] = {1, uint8_t(*loops), uint8_t(*loops >> 8)};
    EGifPutExtensionBlock(gif, 3, count);
    EGifPutExtensionTrailer(gif);
  }
  std::size_t third_start = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const GifFrame& f = frames[i];
    // giflib hands its bytes over as it goes, so the size here is the offset of the third frame's
    // control block.
    if (i == 2) third_start = out.size();
    // The leading 0 asks for no disposal and no transparency, so each frame stays on the canvas
    // beneath the next. The delay follows, low byte first.
    const uint8_t control[4] = {0, uint8_t(f.delay_cs), uint8_t(f.delay_cs >> 8), 0};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
    std::vector<GifPixelType> line(f.width, GifPixelType(f.color));
    for (int y = 0; y < f.height; ++y) EGifPutLine(gif, line.data(), f.width);
  }
  EGifCloseFile(gif, &error);
  // The encoder keeps its own copy of the colour map, so this one has to be freed separately.
  GifFreeMapObject(map);
  // The control block takes 8 bytes and the image descriptor 10, so 16 bytes end inside the
  // descriptor, before any pixel data. This needs at least three frames: with fewer, third_start
  // is 0 and only the file's first 16 bytes remain.
  if (cut_third) out.resize(third_start + 16);
  return out;
}

// Rows are packed without padding, so channel c of pixel (x, y) lies at (y * width + x) * 4 + c.
std::vector<uint8_t> download(GdkTexture* texture) {
  const int w = gdk_texture_get_width(texture);
  const int h = gdk_texture_get_height(texture);
  std::vector<uint8_t> bgra(std::size_t(w) * h * 4);
  gdk_texture_download(texture, bgra.data(), std::size_t(w) * 4);  // premultiplied B, G, R, A
  return bgra;
}

TEST(ImageDecoder, GifFramesAreComposedWithTheirPlayedDelaysAndLoopCount) {
  const Bytes gif = make_gif(4, 4,
                             {{0, 0, 4, 4, 0, 0}, {2, 2, 2, 2, 2, 1}, {0, 0, 1, 1, 1, 2}}, 2);
  auto decoded = decode_image(gif, {});
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->frames);
  // Stored delays of 0, 1 and 2 hundredths are 0, 10 and 20 ms. The first two fall below the 20 ms
  // limit and become 100; exactly 20 is kept.
  EXPECT_EQ(decoded->frames->delays_ms, (std::vector<uint32_t>{100, 100, 20}));
  EXPECT_EQ(decoded->frames->loop_count, 3u);  // a repetition count of 2: three plays
  EXPECT_EQ(decoded->size, ImageSize(PixelSize{4, 4}));
  // Eight bytes per pixel for each frame: 16 pixels * 3 frames * 8 = 384.
  EXPECT_EQ(decoded->cost, 4u * 4 * 3 * 8);
  auto second = download(decoded->frames->textures[1].get());
  EXPECT_EQ(second[2], 255) << "red from the first frame stays outside the second";
  EXPECT_EQ(second[(3 * 4 + 3) * 4 + 0], 255) << "blue where the second frame lies";
  auto third = download(decoded->frames->textures[2].get());
  EXPECT_EQ(third[1], 255);  // green corner
  // Blue in the bottom right corner is left over from the second frame; the third paints just one
  // pixel.
  EXPECT_EQ(third[(3 * 4 + 3) * 4 + 0], 255);

  auto forever = decode_image(make_gif(2, 2, {{0, 0, 2, 2, 0, 5}, {0, 0, 2, 2, 1, 5}}, std::nullopt), {});
  ASSERT_TRUE(forever && forever->frames);
  EXPECT_EQ(forever->frames->loop_count, 0u);
  EXPECT_EQ(forever->frames->delays_ms, (std::vector<uint32_t>{50, 50}));

  auto single = decode_image(make_gif(3, 2, {{0, 0, 3, 2, 3, 0}}, std::nullopt), {});
  ASSERT_TRUE(single);
  // One frame is no animation: the result has a texture but no frames.
  EXPECT_FALSE(single->frames);
  EXPECT_EQ(gdk_texture_get_width(single->texture.get()), 3);

  auto still = decode_image(gif, DecodeRequest{std::nullopt, 0, true});
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->frames);
}

TEST(ImageDecoder, BrokenOrOversizedAnimationsShowWhatTheyCan) {
  auto cut = decode_image(
      make_gif(8, 8, {{0, 0, 8, 8, 0, 10}, {0, 0, 8, 8, 1, 10}, {0, 0, 8, 8, 2, 10}}, std::nullopt, true), {});
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_TRUE(cut->frames);
  // The two whole frames survive, and the truncated third does not turn the decode into an error.
  EXPECT_EQ(cut->frames->textures.size(), 2u);

  // 2000 x 2000 frames take 16000000 bytes each: three fit the budget, four do not.
  std::vector<GifFrame> big(3, GifFrame{0, 0, 2000, 2000, 0, 10});
  auto three = decode_image(make_gif(2000, 2000, big, 0), {});
  ASSERT_TRUE(three && three->frames);
  EXPECT_EQ(three->frames->textures.size(), 3u);
  big.push_back(big.back());
  auto four = decode_image(make_gif(2000, 2000, big, 0), {});
  ASSERT_TRUE(four);
  // Going over the budget is no failure: the image still decodes, without frames and with its full
  // size.
  EXPECT_FALSE(four->frames);
  EXPECT_EQ(four->size, ImageSize(PixelSize{2000, 2000}));
  // Shrunk frames count at their decoded size.
  auto small = decode_image(make_gif(2000, 2000, big, 0), DecodeRequest{std::nullopt, 256, false});
  ASSERT_TRUE(small && small->frames);
  // At 256 x 256 a frame takes 262144 bytes, so four come to about 1 MB and fit.
  EXPECT_EQ(small->frames->textures.size(), 4u);
  EXPECT_EQ(gdk_texture_get_width(small->texture.get()), 256);
}

Bytes animated_webp(int loops) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  options.anim_params.loop_count = loops;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(6, 4, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int i = 0; i < 3; ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = 6;
    picture.height = 4;
    // Must be set before WebPPictureAlloc, which then allocates the argb plane written below
    // instead of YUV planes.
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    // Fills the 6 * 4 pixels with opaque blue, green, then red as i grows. The colours differ
    // because the encoder may merge identical frames, which would change the frame count.
    for (int p = 0; p < 24; ++p) picture.argb[p] = 0xff000000u | (0xffu << (8 * i));
    WebPAnimEncoderAdd(encoder, &picture, i * 40, &config);
    WebPPictureFree(&picture);
  }
  // A null picture marks the end. Frames start at 0, 40 and 80 ms, so 120 gives the last one its
  // 40 ms too.
  WebPAnimEncoderAdd(encoder, nullptr, 120, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

TEST(ImageDecoder, AnimatedWebPKeepsItsLoopCount) {
  auto once = decode_image(animated_webp(1), {});
  ASSERT_TRUE(once) << once.error();
  ASSERT_TRUE(once->frames);
  EXPECT_EQ(once->frames->textures.size(), 3u);
  EXPECT_EQ(once->frames->loop_count, 1u);
  EXPECT_EQ(once->frames->delays_ms, (std::vector<uint32_t>{40, 40, 40}));
  EXPECT_EQ(once->size, ImageSize(PixelSize{6, 4}));
}

Bytes png_bytes(int w, int h, const char* format = "png") {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, std::string(format) == "png", 8, w, h);
  // The fill value reads as R, G, B, A, so a downloaded pixel shows it as cc, 66, 33, ff.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

TEST(ImageDecoder, StillsDecodeAtTheDecodeSizeOrThroughGdk) {
  const Bytes png = png_bytes(300, 200);
  auto shrunk = decode_image(png, DecodeRequest{PixelSize{300, 200}, 64, false});
  ASSERT_TRUE(shrunk) << shrunk.error();
  EXPECT_EQ(gdk_texture_get_width(shrunk->texture.get()), 64);
  // 200 * 64 / 300 is 42.67, rounded to 43.
  EXPECT_EQ(gdk_texture_get_height(shrunk->texture.get()), 43);
  EXPECT_EQ(shrunk->size, ImageSize(PixelSize{300, 200}));
  EXPECT_EQ(shrunk->cost, 64u * 43 * 8);
  auto pixel = download(shrunk->texture.get());
  EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{0xcc, 0x66, 0x33, 0xff}));

  // A JPEG decodes reduced by its DCT, yet reports its own size.
  auto jpeg = decode_image(png_bytes(1000, 600, "jpeg"), DecodeRequest{PixelSize{1000, 600}, 128, false});
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(gdk_texture_get_width(jpeg->texture.get()), 128);
  // 600 * 128 / 1000 is 76.8, rounded to 77.
  EXPECT_EQ(gdk_texture_get_height(jpeg->texture.get()), 77);
  EXPECT_EQ(jpeg->size, ImageSize(PixelSize{1000, 600}));
  // JPEG is lossy, so the blue channel may be off by a few steps.
  EXPECT_NEAR(download(jpeg->texture.get())[0], 0xcc, 3);

  auto full = decode_image(png, DecodeRequest{std::nullopt, 0, false});
  ASSERT_TRUE(full);
  EXPECT_EQ(gdk_texture_get_width(full->texture.get()), 300);

  // WebP stills: GDK cannot read them here, the general decoder can.
  uint8_t rgba[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba, 2, 2, 8, &encoded);
  Bytes webp(encoded, encoded + size);
  WebPFree(encoded);
  auto still = decode_image(webp, {});
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->size, ImageSize(PixelSize{2, 2}));

  // A PNG header declaring 30000 x 30000 pixels is refused before any decode.
  Bytes bomb = png_bytes(1, 1);
  // 30000 is 0x7530, stored high byte first. In a PNG the width sits at offset 16, after the
  // 8-byte signature and the chunk's length and type, and the height at 20.
  const uint8_t side[4] = {0, 0, 0x75, 0x30};
  std::memcpy(bomb.data() + 16, side, 4);
  std::memcpy(bomb.data() + 20, side, 4);
  auto refused = decode_image(bomb, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the image is too large: 30000 x 30000 pixels");

  const Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  auto failed = decode_image(garbage, {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("; "), std::string::npos) << failed.error();
}

Bytes gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The spare 128 bytes leave room for the wrapper and for short text that barely compresses, so
  // one deflate call with Z_FINISH can complete.
  Bytes out(text.size() + 128);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

TEST(ImageDecoder, SvgRendersAtTheDecodeSizeAndReportsPoints) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'><rect width='100' height='50' "
      "fill='#00ff00'/></svg>";
  // Plain and gzipped bytes must give the same result.
  for (const Bytes& bytes : {Bytes(svg.begin(), svg.end()), gzip(svg)}) {
    auto decoded = decode_image(bytes, DecodeRequest{PointSize{100, 50}, 64, false});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(gdk_texture_get_width(decoded->texture.get()), 64);
    EXPECT_EQ(gdk_texture_get_height(decoded->texture.get()), 32);
    // The SVG's size comes back in points, unchanged by the 64 pixel decode size.
    EXPECT_EQ(decoded->size, ImageSize(PointSize{100, 50}));
    EXPECT_EQ(download(decoded->texture.get())[1], 255);
  }
  const std::string broken = "<svg width='10' height='10'><rect";
  EXPECT_FALSE(decode_image(Bytes(broken.begin(), broken.end()), {}));
}

TEST(AreaShrink, AveragesCoverageWithoutDarkeningTransparentEdges) {
  RgbaImage row{4, 1, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(area_shrink(row, 2, 1).pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
  RgbaImage edge{2, 1, {255, 255, 255, 255, 0, 0, 0, 0}};
  // Alpha averages to 127.5 and rounds up to 128. The white stays 255 because the transparent
  // pixel has no weight; a plain mean would darken it to 128.
  EXPECT_EQ(area_shrink(edge, 1, 1).pixels, (std::vector<uint8_t>{255, 255, 255, 128}));
  // Three pixels into two: the middle one is shared half and half.
  RgbaImage three{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}};
  // Each target pixel covers 1.5 source pixels: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 =
  // 150.
  EXPECT_EQ(area_shrink(three, 2, 1).pixels, (std::vector<uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
  // 3 * 10 / 1000 would round to 0, but a side never drops below 1 here.
  EXPECT_EQ(shrunk_size(1000, 3, 10), (std::pair<uint32_t, uint32_t>{10, 1}));
}

}  // namespace
}  // namespace vyx::host
