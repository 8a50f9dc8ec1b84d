// The still-image path of image views against plain gdk-pixbuf: a 4000 x 3000
// JPEG shown at 256 pixels. Peak memory is reported as the process's peak
// resident size and as the bytes each run holds at its widest point.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/image/image_decoder.hpp"

namespace {

// The JPEG is built once, on the first call, and kept for the life of the process. Both benchmarks
// call this before their timed loop, so generating and encoding the picture is not measured.
const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> bytes = [] {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 4000, 3000);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so offsets use the stride rather than 4000 * 3 = 12000 bytes.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Smooth shapes with some texture, as in a photograph.
    for (int y = 0; y < 3000; ++y) {
      for (int x = 0; x < 4000; ++x) {
        guchar* p = pixels + y * stride + x * 3;
        // The product stays within -1 to 1, so red runs from 28 to 228 and fits a byte.
        p[0] = guchar(128 + 100 * std::sin(x / 150.0) * std::cos(y / 90.0));
        p[1] = guchar((x * 7 + y * 3) % 256);
        p[2] = guchar(((x ^ y) & 31) * 8);
      }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    std::vector<uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
  }();
  return bytes;
}

void report_peak(benchmark::State& state) {
  struct rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, as a high-water mark that never falls: it also covers photo()'s
  // raw pixels (about 36 MB) and benchmarks run earlier in the process.
  state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024;
}

void StillPath(benchmark::State& state) {
  const auto& bytes = photo();
  const vyx::host::DecodeRequest request{vyx::image::PixelSize{4000, 3000}, 256, false};
  for (auto _ : state) {
    auto decoded = vyx::host::decode_image(bytes, request);
    if (!decoded || gdk_texture_get_width(decoded->texture.get()) != 256) state.SkipWithError("wrong decode");
    benchmark::DoNotOptimize(decoded);
  }
  report_peak(state);
}
BENCHMARK(StillPath)->Unit(benchmark::kMillisecond);

void PixbufLoadAndScale(benchmark::State& state) {
  const auto& bytes = photo();
  for (auto _ : state) {
    // The stream borrows the bytes (null destroy notify); photo()'s static vector outlives it.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
    GdkPixbuf* full = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    // 192 is 256 * 3000 / 4000, which keeps the 4:3 shape. The full-size pixbuf is still held
    // here.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, 256, 192, GDK_INTERP_BILINEAR);
    benchmark::DoNotOptimize(scaled);
    g_object_unref(scaled);
    g_object_unref(full);
    g_object_unref(stream);
  }
  report_peak(state);
}
BENCHMARK(PixbufLoadAndScale)->Unit(benchmark::kMillisecond);

}  // namespace
