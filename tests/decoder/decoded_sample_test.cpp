/*
 * Builds small GStreamer samples by hand and checks which of them check_decoded_sample takes as a
 * 16 by 8 picture. Recipes that differ from an accepted default in a field or two become samples,
 * and each verdict is compared with the expected error or layout. No decoder element runs, so the
 * caps, the buffer size and the video meta are entirely under the table's control.
 */
#include "desktop/platform/decoder/decoded_sample.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "desktop/platform/decoder/gst_loading.hpp"

namespace corvanta::viewer {
namespace {

struct SampleRecipe {
  const char* caps = "video/x-raw,format=BGRA,width=16,height=8,framerate=0/1";
  // 8 rows of 16 pixels at 4 bytes each: 64 bytes a row and 512 in all, with no padding.
  gsize bytes = 512;
  std::optional<gint> meta_stride;  // adds a video meta with this row stride
  // Exactly twice the 512-byte frame, so the default sits on the limit and the row with 1023 falls
  // just past it.
  uint64_t decode_bytes = 1024;
};

GstSample* make_sample(const SampleRecipe& recipe) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, recipe.bytes, nullptr);
  if (recipe.meta_stride) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint stride[GST_VIDEO_MAX_PLANES] = {*recipe.meta_stride};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRA, 16, 8, 1, offset, stride);
  }
  GstCaps* caps = recipe.caps ? gst_caps_from_string(recipe.caps) : nullptr;
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  // The sample holds its own references to the buffer and the caps, so the local ones are dropped
  // and the caller has only the sample to release.
  gst_buffer_unref(buffer);
  if (caps) gst_caps_unref(caps);
  return sample;
}

TEST(DecodedSample, OnlyProgressiveBgraOfThePipelineSizeIsCopied) {
  auto api = gstreamer_for_decoder();
  ASSERT_TRUE(api);
  const struct {
    const char* what;
    SampleRecipe recipe;
    std::optional<DecoderError> error;
  } cases[] = {
      {"BGRA of the pipeline's size", {}, std::nullopt},
      {"a video meta that agrees", {.meta_stride = 64}, std::nullopt},
      {"another 4-letter format", {.caps = "video/x-raw,format=RGBA,width=16,height=8,framerate=0/1"},
       DecoderError::InvalidData},
      {"BGR without alpha", {.caps = "video/x-raw,format=BGRx,width=16,height=8,framerate=0/1"},
       DecoderError::InvalidData},
      {"interlaced",
       {.caps = "video/x-raw,format=BGRA,width=16,height=8,framerate=0/1,interlace-mode=interleaved"},
       DecoderError::InvalidData},
      {"another width", {.caps = "video/x-raw,format=BGRA,width=18,height=8,framerate=0/1", .bytes = 576},
       DecoderError::InvalidData},
      {"a buffer shorter than the caps say", {.bytes = 511}, DecoderError::InvalidData},
      {"a video meta with another stride", {.meta_stride = 68}, DecoderError::InvalidData},
      {"a frame over half the decode bytes", {.decode_bytes = 1023}, DecoderError::InvalidData},
      {"no caps", {.caps = nullptr}, DecoderError::DecodeFailed},
  };
  for (const auto& c : cases) {
    GstSample* sample = make_sample(c.recipe);
    auto layout = check_decoded_sample(**api, sample, 16, 8, c.recipe.decode_bytes);
    if (c.error) {
      ASSERT_FALSE(layout) << c.what;
      EXPECT_EQ(layout.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(layout) << c.what;
      EXPECT_EQ(layout->size, 512u);
      EXPECT_EQ(layout->stride, 64u);
      EXPECT_EQ(layout->buffer, gst_sample_get_buffer(sample));
    }
    // The layout points at the sample's own buffer, so the sample is released only after the
    // checks above.
    gst_sample_unref(sample);
  }
}

}  // namespace
}  // namespace corvanta::viewer
