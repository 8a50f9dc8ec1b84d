/*
 * Turns encoded image bytes into GDK textures, together with the image's own size, a cost and, for
 * animations, the frame list. decode_image picks the route: SVG documents are rasterised at the
 * wanted size, GIF and animated WebP files are composed frame by frame into a FrameSink, and the
 * rest, including a failed animation, goes to decode_still. Stills known to need shrinking pass
 * through RGBA buffers and area_shrink, while others are tried with GDK first. Failures travel
 * back as text, so a caller can fall through to the next route or report them.
 */
#include "host/image/image_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <gtk/gtk.h>
#include <librsvg/rsvg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/gtk/glib_box.hpp"
#include "host/log.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/image/header_size.hpp"

namespace vyx::host {

namespace {

constexpr const char* kImageLog = log::kImage;
// Images whose canvas would hold more pixels than this are refused before
// any pixel buffer is made.
constexpr uint64_t kMaxPixels = 1ull << 26;

using corvanta::glib::ErrorPtr;
using corvanta::glib::ObjectPtr;

// Wraps the pixels without copying them: the vector moves into a heap box, the GBytes points at
// its data, and the box is freed with the last reference to those bytes. Rows must be packed, as
// the stride is given as width * 4.
Texture memory_texture(std::vector<uint8_t> pixels, uint32_t width, uint32_t height, GdkMemoryFormat format) {
  using Pixels = GBox<std::vector<uint8_t>>;
  gpointer owned = Pixels::make(std::move(pixels));
  GBytes* bytes = g_bytes_new_with_free_func(Pixels::get(owned).data(), Pixels::get(owned).size(), Pixels::free, owned);
  Texture texture = adopt_texture(gdk_memory_texture_new(int(width), int(height), format, bytes, gsize(width) * 4));
  // The texture holds its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);
  return texture;
}

// Straight alpha, unlike the premultiplied pixels decode_svg hands over.
Texture rgba_texture(RgbaImage image) {
  return memory_texture(std::move(image.pixels), image.width, image.height, GDK_MEMORY_R8G8B8A8);
}

// Shrinks but does not enlarge: a decode_size of 0, or one at or above the longer side, returns
// the image as it came.
RgbaImage fit_to(RgbaImage image, uint32_t decode_size) {
  const uint32_t longest = std::max(image.width, image.height);
  if (decode_size == 0 || decode_size >= longest) return image;
  auto [w, h] = shrunk_size(image.width, image.height, decode_size);
  return area_shrink(image, w, h);
}

std::string error_text(GError* error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// --- SVG ---

bool is_svgz(std::span<const uint8_t> bytes) {
  // An unpacked prefix, limited by 65536, is enough to tell an SVG from other gzip data.
  // decode_svg still gets the packed bytes, which librsvg unpacks itself.
  auto text = vyx::image::gunzip_prefix(bytes, 65536);
  return text && vyx::image::is_svg_document(
                     std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

// Rasterises the drawing so that its longer side has decode_size pixels, or its own rounded length
// when decode_size is 0. The reported size stays the document's, whatever the raster size.
Expected<DecodedImage, std::string> decode_svg(std::span<const uint8_t> bytes, uint32_t decode_size) {
  GError* raw = nullptr;
  ObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_data(bytes.data(), bytes.size(), &raw));
  ErrorPtr error(raw);
  if (!handle) return std::unexpected(error_text(error.get(), "cannot read the SVG document"));
  // Must come before the size query, which converts physical units with it: a width of 1in becomes
  // 96 pixels.
  rsvg_handle_set_dpi(handle.get(), 96);
  double w = 0;
  double h = 0;
  // This fails when width or height gives no fixed length, such as a percentage; the viewBox then
  // supplies the size.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) {
    gboolean has_box = FALSE;
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr, &has_box, &box);
    if (!has_box) return std::unexpected(std::string("the SVG document has no size"));
    w = box.width;
    h = box.height;
  }
  // Written as a negated comparison so that NaN is refused too. The scale below divides by the
  // longer side.
  if (!(w > 0) || !(h > 0)) return std::unexpected(std::string("the SVG document has no size"));
  uint32_t longest = decode_size;
  // Clamped while still a double, because casting a value beyond uint32_t's range is undefined.
  if (longest == 0) longest = uint32_t(std::clamp(std::round(std::max(w, h)), 1.0, double(vyx::image::kVectorSizeLimit)));
  longest = std::clamp<uint32_t>(longest, 1, vyx::image::kVectorSizeLimit);
  // A 200 x 100 document with decode_size 50 gets scale 0.25 and a 50 x 25 canvas.
  const double scale = longest / std::max(w, h);
  // A very thin drawing could round to 0 pixels on one side, so each side is kept at 1 or more.
  const int pw = int(std::max(1.0, std::round(w * scale)));
  const int ph = int(std::max(1.0, std::round(h * scale)));

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected(std::string("cannot allocate the SVG canvas"));
  }
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(pw), double(ph)};
  // GLib expects an empty error slot at the start of a call.
  raw = nullptr;
  const bool rendered = rsvg_handle_render_document(handle.get(), cr, &viewport, &raw);
  error.reset(raw);
  cairo_destroy(cr);
  if (!rendered) {
    cairo_surface_destroy(surface);
    return std::unexpected(error_text(error.get(), "cannot render the SVG document"));
  }
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);
  // Cairo keeps premultiplied native-endian ARGB words; the texture wants
  // premultiplied R, G, B, A bytes.
  std::vector<uint8_t> pixels(std::size_t(pw) * ph * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Source rows advance by Cairo's stride, output rows by exactly pw * 4 bytes.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < ph; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + std::size_t(y) * stride);
    uint8_t* out = pixels.data() + std::size_t(y) * pw * 4;
    for (int x = 0; x < pw; ++x) {
      // Shifting whole words gives the same result on either byte order: 0x80402010 becomes the
      // bytes 40 20 10 80, alpha last.
      const uint32_t p = row[x];
      out[4 * x + 0] = uint8_t(p >> 16);
      out[4 * x + 1] = uint8_t(p >> 8);
      out[4 * x + 2] = uint8_t(p);
      out[4 * x + 3] = uint8_t(p >> 24);
    }
  }
  cairo_surface_destroy(surface);
  DecodedImage result;
  result.texture = memory_texture(std::move(pixels), uint32_t(pw), uint32_t(ph), GDK_MEMORY_R8G8B8A8_PREMULTIPLIED);
  result.size = PointSize{float(w), float(h)};
  result.cost = uint64_t(pw) * ph * 8;
  return result;
}

// --- animations ---

struct Frame {
  RgbaImage image;
  // The delay to play, after played_delay has replaced one that is too short.
  uint32_t delay_ms = 0;
};

// Collects composed frames: shrinks them, applies the animation budget.
class FrameSink {
 public:
  explicit FrameSink(uint32_t decode_size) : decode_size_(decode_size) {}
  // False when the sequence must stop here.
  bool add(RgbaImage frame, uint32_t delay_ms) {
    // Taken before shrinking, so the reported size does not depend on decode_size.
    if (frames_.empty()) original_ = PixelSize{frame.width, frame.height};
    // Shrinking comes first, so the budget counts the bytes that are kept: a 100 x 50 frame adds
    // 20000.
    frame = fit_to(std::move(frame), decode_size_);
    const uint64_t bytes = uint64_t(frame.width) * frame.height * 4;
    // The first frame always stays: it is what an oversized animation shows.
    if (!frames_.empty() && total_ + bytes > kAnimationBudget) {
      log::debug(kImageLog, [] {
        return "image: animation over " + std::to_string(kAnimationBudget) + " bytes: its first frame shows";
      });
      // With one frame left, finish() returns a still, so an oversized animation shows no partial
      // loop.
      frames_.resize(1);
      return false;
    }
    total_ += bytes;
    frames_.push_back(Frame{std::move(frame), played_delay(delay_ms)});
    return true;
  }
  // Logs the reason and leaves the collected frames in place, so a damaged file plays as far as it
  // could be read.
  void cut_short(const std::string& reason) {
    log::debug(kImageLog, [&] { return "image: animation cut short: " + reason; });
  }
  bool empty() const { return frames_.empty(); }

  // Needs at least one frame, which callers check with empty(), and moves the pixels out, so it
  // may run once. A single frame becomes a plain still without a frame list. A loop_count of 0
  // plays without end.
  DecodedImage finish(uint32_t loop_count) {
    DecodedImage result;
    result.size = original_;
    if (frames_.size() == 1) {
      const RgbaImage& only = frames_.front().image;
      result.cost = uint64_t(only.width) * only.height * 8;
      result.texture = rgba_texture(std::move(frames_.front().image));
      return result;
    }
    auto frames = std::make_shared<AnimationFrames>();
    frames->loop_count = loop_count;
    for (Frame& frame : frames_) {
      result.cost += uint64_t(frame.image.width) * frame.image.height * 8;
      frames->delays_ms.push_back(frame.delay_ms);
      frames->textures.push_back(rgba_texture(std::move(frame.image)));
    }
    // The first frame doubles as the still picture and shares its texture with the list.
    result.texture = frames->textures.front();
    result.frames = std::move(frames);
    return result;
  }

 private:
  uint32_t decode_size_;
  uint64_t total_ = 0;
  PixelSize original_;
  std::vector<Frame> frames_;
};

// Read position for read_gif; at stays at or below bytes.size(), so the subtraction there cannot
// wrap.
struct GifReader {
  std::span<const uint8_t> bytes;
  std::size_t at = 0;
};

// Serves giflib from memory. Near the end it copies what is left and returns that smaller count,
// which giflib treats as a read error; a negative length counts as 0.
int read_gif(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(std::size_t(std::max(length, 0)), reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return int(n);
}

// Closes the decoder on whichever return path decode_gif takes.
struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_error(int code) {
  // giflib returns null for a code it does not know; the number is shown instead.
  const char* text = GifErrorString(code);
  return text ? std::string(text) : "GIF error " + std::to_string(code);
}

// Settings for the next image, collected from the graphics control extension ahead of it. A
// transparent value of -1 matches no pixel, since indices are bytes from 0 to 255.
struct GifControl {
  int disposal = 0;
  int transparent = -1;
  uint32_t delay_ms = 0;
};

// Decodes a GIF frame by frame, composing each onto the canvas. The outcome
// is an error only when not even the first frame could be read.
Expected<DecodedImage, std::string> decode_gif(std::span<const uint8_t> bytes, uint32_t decode_size) {
  // Declared before the decoder that points at it, so it is destroyed after it.
  GifReader reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&reader, read_gif, &error));
  if (!gif) return std::unexpected(gif_error(error));
  const uint32_t cw = uint32_t(std::max(gif->SWidth, 0));
  const uint32_t ch = uint32_t(std::max(gif->SHeight, 0));
  if (cw == 0 || ch == 0) return std::unexpected(std::string("the GIF has no size"));
  // Multiplied in 64 bits. At the limit of 2^26 pixels the canvas below takes 256 MiB.
  if (uint64_t(cw) * ch > kMaxPixels) return std::unexpected(std::string("the GIF is too large"));

  FrameSink sink(decode_size);
  // Starts fully transparent and carries the picture from one frame to the next, because a GIF
  // frame may cover just part of it.
  std::vector<uint8_t> canvas(std::size_t(cw) * ch * 4, 0);
  std::vector<uint8_t> saved;
  std::vector<GifByteType> line;
  GifControl control;
  uint32_t loop_count = 0;
  std::string failure;
  bool done = false;

  while (!done) {
    GifRecordType record;
    // An unreadable record, including a file that stops early, ends the loop but keeps the frames
    // composed so far.
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      failure = gif_error(gif->Error);
      break;
    }
    switch (record) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
          failure = gif_error(gif->Error);
          done = true;
          break;
        }
        bool netscape = false;
        // block[0] is the block's length, so four bytes must be there before they are used. Flags
        // of 0x09 mean disposal 2 with a transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          control.disposal = (block[1] >> 2) & 7;
          control.transparent = (block[1] & 1) ? block[4] : -1;
          // Little-endian hundredths of a second: the bytes 10 and 0 give 100 ms.
          control.delay_ms = uint32_t(block[2] | block[3] << 8) * 10;
        } else if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] >= 11 &&
                   (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0)) {
          netscape = true;
        }
        // The remaining sub-blocks must be read up to the null that ends them, or the next record
        // would start in the middle of this extension.
        while (block) {
          if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
            failure = gif_error(gif->Error);
            done = true;
            break;
          }
          if (netscape && block && block[0] >= 3 && block[1] == 1) {
            // The file stores repeats after the first pass, whereas loop_count holds total passes:
            // 2 becomes 3, and 0 stays 0 for endless play.
            const uint32_t n = uint32_t(block[2] | block[3] << 8);
            loop_count = n > 0 ? n + 1 : 0;
            netscape = false;
          }
        }
        break;
      }
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
          failure = gif_error(gif->Error);
          done = true;
          break;
        }
        const GifImageDesc& desc = gif->Image;
        // A frame's own colour table takes precedence over the one shared by the file.
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        // Checked before the index buffer is sized from it. A frame has its own dimensions, so the
        // canvas check does not cover it.
        if (desc.Width <= 0 || desc.Height <= 0 || uint64_t(desc.Width) * desc.Height > kMaxPixels) {
          failure = "bad GIF frame size";
          done = true;
          break;
        }
        std::vector<GifByteType> indices(std::size_t(desc.Width) * desc.Height);
        bool good = true;
        // Interlaced rows arrive in four passes. With 10 rows the order is 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9; rows are stored at their final place as they come.
        static const int kStart[] = {0, 4, 2, 1};
        static const int kStep[] = {8, 8, 4, 2};
        if (desc.Interlace) {
          for (int pass = 0; pass < 4 && good; ++pass) {
            for (int y = kStart[pass]; y < desc.Height && good; y += kStep[pass]) {
              good = DGifGetLine(gif.get(), indices.data() + std::size_t(y) * desc.Width, desc.Width) != GIF_ERROR;
            }
          }
        } else {
          for (int y = 0; y < desc.Height && good; ++y) {
            good = DGifGetLine(gif.get(), indices.data() + std::size_t(y) * desc.Width, desc.Width) != GIF_ERROR;
          }
        }
        if (!good || !colors) {
          failure = good ? "the GIF frame has no colour table" : gif_error(gif->Error);
          done = true;
          break;
        }
        // Disposal 3 puts back what was there before this frame, so the copy must be made before
        // drawing.
        if (control.disposal == 3) saved = canvas;
        for (int y = 0; y < desc.Height; ++y) {
          const int cy = desc.Top + y;
          // A frame may reach beyond the canvas; the outside rows and columns are dropped.
          if (cy < 0 || uint32_t(cy) >= ch) continue;
          for (int x = 0; x < desc.Width; ++x) {
            const int cx = desc.Left + x;
            if (cx < 0 || uint32_t(cx) >= cw) continue;
            const int index = indices[std::size_t(y) * desc.Width + x];
            // A transparent index, or one outside the colour table, leaves the earlier pixel
            // visible.
            if (index == control.transparent || index >= colors->ColorCount) continue;
            uint8_t* px = canvas.data() + (std::size_t(cy) * cw + cx) * 4;
            px[0] = colors->Colors[index].Red;
            px[1] = colors->Colors[index].Green;
            px[2] = colors->Colors[index].Blue;
            px[3] = 255;
          }
        }
        // The sink gets a copy, because the next frame is drawn over this canvas.
        if (!sink.add(RgbaImage{cw, ch, canvas}, control.delay_ms)) {
          // The break below leaves just the switch, so done is what ends the loop.
          done = true;
          break;
        }
        // Disposal 2 clears the frame's rectangle to transparent, after the composed frame has
        // been handed over.
        if (control.disposal == 2) {
          for (int y = std::max(desc.Top, 0); y < std::min<int>(desc.Top + desc.Height, int(ch)); ++y) {
            const int x0 = std::max(desc.Left, 0);
            const int x1 = std::min<int>(desc.Left + desc.Width, int(cw));
            // A frame wholly beside the canvas gives x1 <= x0, and a negative width would turn
            // into a huge size_t.
            if (x1 > x0) std::memset(canvas.data() + (std::size_t(y) * cw + x0) * 4, 0, std::size_t(x1 - x0) * 4);
          }
        } else if (control.disposal == 3 && !saved.empty()) {
          canvas = saved;
        }
        // The settings apply to one image; the next one without its own control block gets the
        // defaults.
        control = GifControl{};
        break;
      }
      case TERMINATE_RECORD_TYPE: done = true; break;
      default: break;
    }
  }
  // With at least one frame, an error merely shortens the animation.
  if (sink.empty()) return std::unexpected(failure.empty() ? std::string("no frames") : failure);
  if (!failure.empty()) sink.cut_short(failure);
  return sink.finish(loop_count);
}

bool webp_declares_animation(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures features;
  return WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK && features.has_animation;
}

// libwebp composes full canvases itself, so unlike decode_gif there is no disposal to handle here.
// The decoder reads from bytes without copying, and they must stay valid until it is deleted.
Expected<DecodedImage, std::string> decode_animated_webp(std::span<const uint8_t> bytes, uint32_t decode_size) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return std::unexpected(std::string("cannot read the WebP animation"));
  WebPAnimInfo info;
  // The canvas size comes from the file, so it is limited before frames are copied.
  if (!WebPAnimDecoderGetInfo(decoder, &info) || info.canvas_width == 0 || info.canvas_height == 0 ||
      uint64_t(info.canvas_width) * info.canvas_height > kMaxPixels) {
    WebPAnimDecoderDelete(decoder);
    return std::unexpected(std::string("bad WebP animation header"));
  }
  FrameSink sink(decode_size);
  int previous = 0;
  std::string failure;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
      failure = "corrupt WebP frame";
      break;
    }
    const std::size_t size = std::size_t(info.canvas_width) * info.canvas_height * 4;
    // The pixels belong to the decoder and are overwritten by the next call, hence the copy.
    RgbaImage frame{info.canvas_width, info.canvas_height, std::vector<uint8_t>(pixels, pixels + size)};
    // Timestamps mark the end of a frame, counted from the start: 100 then 250 give delays of 100
    // and 150 ms. A step backwards counts as 0.
    const uint32_t delay = uint32_t(std::max(timestamp - previous, 0));
    previous = timestamp;
    if (!sink.add(std::move(frame), delay)) break;
  }
  WebPAnimDecoderDelete(decoder);
  if (sink.empty()) return std::unexpected(failure.empty() ? std::string("no frames") : failure);
  if (!failure.empty()) sink.cut_short(failure);
  // The WebP count is already a number of total passes, with 0 for endless, so it needs no
  // adjustment as in the GIF case.
  return sink.finish(info.loop_count);
}

// Bytes 4 to 7 hold the RIFF chunk size and are skipped.
bool is_webp(std::span<const uint8_t> bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// --- stills ---

Expected<RgbaImage, std::string> decode_webp_still(std::span<const uint8_t> bytes) {
  int w = 0;
  int h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h) || w <= 0 || h <= 0) {
    return std::unexpected(std::string("cannot read the WebP header"));
  }
  // The header is enough for this check, so an oversized image is refused before its buffer is
  // allocated.
  if (uint64_t(w) * h > kMaxPixels) return std::unexpected(std::string("the WebP image is too large"));
  RgbaImage image{uint32_t(w), uint32_t(h), std::vector<uint8_t>(std::size_t(w) * h * 4)};
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), w * 4)) {
    return std::unexpected(std::string("cannot decode the WebP image"));
  }
  return image;
}

bool is_jpeg(std::span<const uint8_t> bytes) { return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF; }

// JPEG decodes straight at 1/2, 1/4 or 1/8 of its size (the DCT scales for
// free) as long as the result stays at least `longest` pixels long.
void on_jpeg_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  // For 4000 x 3000 and longest 900, halving gives 2000 and then 1000, while 500 would be too
  // short: the divisor is 4 and the size 1000 x 750.
  const uint32_t longest = *static_cast<const uint32_t*>(data);
  int divisor = 1;
  while (divisor < 8 && uint32_t(std::max(width, height) / (divisor * 2)) >= longest) divisor *= 2;
  if (divisor > 1) gdk_pixbuf_loader_set_size(loader, (width + divisor - 1) / divisor, (height + divisor - 1) / divisor);
}

Expected<RgbaImage, std::string> decode_with_pixbuf(std::span<const uint8_t> bytes, uint32_t at_least = 0) {
  ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  if (at_least > 0 && is_jpeg(bytes)) {
    // The handler gets a pointer to this function's parameter, which is valid because the signal
    // fires during the write or close below.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_jpeg_size), &at_least);
  }
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  ErrorPtr error(raw);
  raw = nullptr;
  // A loader has to be closed before it is released, even after a failed write. In that case no
  // second error is requested, and the write's message is the one reported.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr);
  if (ok && !closed) error.reset(raw);
  ok = ok && closed;
  // Borrowed from the loader, so it is not released here and is used while the loader lives.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) return std::unexpected(error_text(error.get(), "the image format is not recognised"));
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3 || w <= 0 || h <= 0) {
    return std::unexpected(std::string("unsupported pixel layout"));
  }
  // Pixbuf rows may be padded, so they are copied one at a time.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  RgbaImage image{uint32_t(w), uint32_t(h), std::vector<uint8_t>(std::size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    const guint8* row = data + std::size_t(y) * stride;
    uint8_t* out = image.pixels.data() + std::size_t(y) * w * 4;
    if (alpha && channels == 4) {
      // Four channels with alpha already have the wanted byte order and straight alpha.
      std::memcpy(out, row, std::size_t(w) * 4);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      out[4 * x + 0] = row[x * channels + 0];
      out[4 * x + 1] = row[x * channels + 1];
      out[4 * x + 2] = row[x * channels + 2];
      out[4 * x + 3] = alpha ? row[x * channels + 3] : 255;
    }
  }
  return image;
}

// own_size replaces the buffer's dimensions in the result when the decoder has already reduced the
// picture. The cost follows the shrunk pixels.
Expected<DecodedImage, std::string> still_from_rgba(RgbaImage image, uint32_t decode_size,
                                                        std::optional<PixelSize> own_size = std::nullopt) {
  DecodedImage result;
  result.size = own_size.value_or(PixelSize{image.width, image.height});
  image = fit_to(std::move(image), decode_size);
  result.cost = uint64_t(image.width) * image.height * 8;
  result.texture = rgba_texture(std::move(image));
  return result;
}

Expected<DecodedImage, std::string> decode_still(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  // Stays null when no size is known or the known size is not in pixels, which rules out the
  // shrinking route below.
  const auto* known = request.known_size ? std::get_if<PixelSize>(&*request.known_size) : nullptr;
  // A small file may declare a huge canvas; only a JPEG that its DCT reduces
  // enough may exceed the pixel limit.
  if (auto header = vyx::image::read_header_size(bytes)) {
    if (const auto* pixels = std::get_if<PixelSize>(&*header)) {
      const uint64_t count = uint64_t(pixels->width) * pixels->height;
      // A divisor of 8 on both sides leaves 1/64 of the pixels. A 20000 x 15000 JPEG has 300
      // million, over the limit, but 4687500 after reduction.
      const bool reducible = is_jpeg(bytes) && request.decode_size > 0 && count / 64 <= kMaxPixels;
      if (count > kMaxPixels && !reducible) {
        return std::unexpected("the image is too large: " + std::to_string(pixels->width) + " x " +
                               std::to_string(pixels->height) + " pixels");
      }
    }
  }
  if (known && request.decode_size != 0 && std::max(known->width, known->height) > request.decode_size) {
    // A failure here is not final: control falls through to GDK's loader.
    if (auto image = decode_rgba(bytes, request.decode_size)) {
      // A reduced JPEG decode still reports the image's own size.
      return still_from_rgba(std::move(*image), request.decode_size, *known);
    }
  }
  // Reached when no shrinking is wanted, the pixel size is unknown or the shrinking route failed.
  // The bytes are copied, so the texture does not depend on the caller's buffer.
  GBytes* gbytes = g_bytes_new(bytes.data(), bytes.size());
  GError* raw = nullptr;
  Texture texture = adopt_texture(gdk_texture_new_from_bytes(gbytes, &raw));
  g_bytes_unref(gbytes);
  ErrorPtr gdk_error(raw);
  if (texture) {
    DecodedImage result;
    const int w = gdk_texture_get_width(texture.get());
    const int h = gdk_texture_get_height(texture.get());
    result.size = PixelSize{uint32_t(w), uint32_t(h)};
    result.cost = uint64_t(w) * uint64_t(h) * 8;
    result.texture = std::move(texture);
    return result;
  }
  // Formats GDK refuses get a second try through libwebp or gdk-pixbuf; if that fails as well,
  // both messages are joined.
  auto image = decode_rgba(bytes);
  if (image) return still_from_rgba(std::move(*image), 0);
  return std::unexpected(error_text(gdk_error.get(), "GDK cannot load the image") + "; " + image.error());
}

}  // namespace

// Takes over the caller's reference without adding one. Null is accepted, so a failed load can be
// wrapped first and tested afterwards, as decode_still does.
Texture adopt_texture(GdkTexture* texture) {
  return Texture(texture, [](GdkTexture* t) {
    if (t) g_object_unref(t);
  });
}

// A delay equal to kShortestDelayMs is kept; just those below it are replaced.
uint32_t played_delay(uint32_t delay_ms) { return delay_ms < kShortestDelayMs ? kShortDelayReplacementMs : delay_ms; }

// Keeps the proportions: 4000 x 3000 with longest 1000 gives 1000 x 750. A side that would round
// to 0 becomes 1, as for 3000 x 1 with longest 100.
std::pair<uint32_t, uint32_t> shrunk_size(uint32_t width, uint32_t height, uint32_t longest) {
  const double scale = double(longest) / std::max(width, height);
  return {std::max<uint32_t>(1, uint32_t(std::lround(width * scale))),
          std::max<uint32_t>(1, uint32_t(std::lround(height * scale)))};
}

// Averages the source area under each target pixel, first along rows and then along columns.
// Colours are weighted by alpha, so hidden colours of transparent pixels do not bleed into edges.
RgbaImage area_shrink(const RgbaImage& source, uint32_t width, uint32_t height) {
  // The share of each source pixel in each target pixel along one axis.
  struct Span {
    uint32_t first = 0;
    std::vector<float> weights;
  };
  auto spans_for = [](uint32_t from, uint32_t to) {
    std::vector<Span> spans(to);
    // Going from 5 pixels to 2, the step is 2.5. The first target takes pixels 0, 1 and half of 2
    // with weights 0.4, 0.4 and 0.2; the second starts at pixel 2 with 0.2, 0.4 and 0.4.
    const double step = double(from) / to;
    for (uint32_t i = 0; i < to; ++i) {
      const double start = i * step;
      // Limited to the source length, because rounding could push the last end past it.
      const double end = std::min(double(from), (i + 1) * step);
      Span& span = spans[i];
      span.first = uint32_t(start);
      double total = 0;
      for (uint32_t s = span.first; s < from && s < end; ++s) {
        const double cover = std::min(end, double(s + 1)) - std::max(start, double(s));
        if (cover <= 0) continue;
        span.weights.push_back(float(cover));
        total += cover;
      }
      // Weights add up to 1, so an even area keeps its colour.
      for (float& w : span.weights) w = float(w / total);
    }
    return spans;
  };
  const std::vector<Span> columns = spans_for(source.width, width);
  const std::vector<Span> rows = spans_for(source.height, height);

  // Horizontal pass into premultiplied floats, then the vertical pass.
  std::vector<float> wide(std::size_t(width) * source.height * 4);
  for (uint32_t y = 0; y < source.height; ++y) {
    const uint8_t* row = source.pixels.data() + std::size_t(y) * source.width * 4;
    float* out = wide.data() + std::size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const Span& span = columns[x];
      float r = 0, g = 0, b = 0, a = 0;
      for (std::size_t k = 0; k < span.weights.size(); ++k) {
        const uint8_t* p = row + (span.first + k) * 4;
        // With opaque white and transparent black at half weight each, red sums to 32512.5 and
        // alpha to 127.5. Dividing them later gives 255, so the result is white at half opacity
        // and not grey.
        const float wa = span.weights[k] * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += wa;
      }
      out[4 * x + 0] = r;
      out[4 * x + 1] = g;
      out[4 * x + 2] = b;
      out[4 * x + 3] = a;
    }
  }
  RgbaImage result{width, height, std::vector<uint8_t>(std::size_t(width) * height * 4)};
  std::vector<float> acc(std::size_t(width) * 4);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Span& span = rows[y];
    for (std::size_t k = 0; k < span.weights.size(); ++k) {
      const float weight = span.weights[k];
      const float* in = wide.data() + std::size_t(span.first + k) * width * 4;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight * in[i];
    }
    uint8_t* out = result.pixels.data() + std::size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const float a = acc[4 * x + 3];
      // Nothing visible falls here, and the division below would be by zero.
      if (a <= 0) {
        std::memset(out + 4 * x, 0, 4);
        continue;
      }
      // Undoes the alpha weighting; adding 0.5 rounds to nearest, and the clamp absorbs float
      // error.
      for (int c = 0; c < 3; ++c) out[4 * x + c] = uint8_t(std::clamp(acc[4 * x + c] / a + 0.5f, 0.0f, 255.0f));
      out[4 * x + 3] = uint8_t(std::clamp(a + 0.5f, 0.0f, 255.0f));
    }
  }
  return result;
}

// at_least matters for JPEG alone and permits a reduced decode; WebP and other formats come back
// at full size.
Expected<RgbaImage, std::string> decode_rgba(std::span<const uint8_t> bytes, uint32_t at_least) {
  if (is_webp(bytes)) return decode_webp_still(bytes);
  return decode_with_pixbuf(bytes, at_least);
}

Expected<DecodedImage, std::string> decode_image(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  // Plain SVG is tested first, and unpacking is tried just for data that is gzip.
  if (vyx::image::is_svg_document(bytes) || (vyx::image::is_gzip(bytes) && is_svgz(bytes))) {
    return decode_svg(bytes, request.decode_size);
  }
  // The length check covers the four-byte comparison below. A request for a still skips both
  // animation decoders.
  if (!request.still && bytes.size() >= 4) {
    Expected<DecodedImage, std::string> animated = std::unexpected(std::string());
    bool candidate = false;
    if (std::memcmp(bytes.data(), "GIF8", 4) == 0) {
      candidate = true;
      animated = decode_gif(bytes, request.decode_size);
    } else if (is_webp(bytes) && webp_declares_animation(bytes)) {
      candidate = true;
      animated = decode_animated_webp(bytes, request.decode_size);
    }
    if (candidate) {
      if (animated) return animated;
      // Not an error yet: decode_still may manage to show the file as a single picture.
      log::debug(kImageLog, [&] { return "image: not decoded as an animation: " + animated.error(); });
    }
  }
  return decode_still(bytes, request);
}

}  // namespace vyx::host
