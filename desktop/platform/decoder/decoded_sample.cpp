/*
 * Compares a decoded GStreamer sample with the size the caller expects and returns where its bytes
 * lie and how far apart its rows are. The checks run from the caps' format string through the
 * video info derived from the caps and the buffer's own meta to the buffer's real size, and the
 * first mismatch ends them.
 */
#include "desktop/platform/decoder/decoded_sample.hpp"

#include <cstring>

#include "desktop/platform/decoder/gst_handles.hpp"

namespace corvanta::viewer {

namespace {

bool layout_matches(const GstVideoInfo& info, uint32_t width, uint32_t height) {
  const auto& s = info.stride;
  // The sign of the stride is tested before the cast, since a negative one would become huge and
  // pass the row width test. A 1920×1080 picture needs a stride of at least 7680, and at that
  // stride a size of exactly 8294400.
  return int64_t{info.width} == width && int64_t{info.height} == height &&
         info.interlace_mode == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE && info.views == 1 && s[1] == 0 && s[2] == 0 &&
         s[3] == 0 && info.offset[0] == 0 && s[0] >= 0 && uint64_t(s[0]) >= 4 * uint64_t{width} &&
         uint64_t{height} * uint64_t(s[0]) == info.size;
}

bool meta_agrees(const GstVideoMeta& meta, const GstVideoInfo& info) {
  return int64_t{meta.width} == info.width && int64_t{meta.height} == info.height && meta.n_planes == 1 &&
         meta.offset[0] == info.offset[0] && meta.stride[0] == info.stride[0];
}

}  // namespace

Expected<SampleLayout, DecoderError> check_decoded_sample(const GstApi& api, GstSample* sample, uint32_t width,
                                                          uint32_t height, uint64_t decode_bytes) {
  GstBuffer* buffer = api.sample_get_buffer(sample);
  GstCaps* caps = api.sample_get_caps(sample);
  if (!buffer || !caps) return std::unexpected(DecoderError::DecodeFailed);
  const GstStructure* structure = api.caps_get_structure(caps, 0);
  const char* format = structure ? api.structure_get_string(structure, "format") : nullptr;
  if (!format || std::strcmp(format, "BGRA") != 0) return std::unexpected(DecoderError::InvalidData);

  GstVideoInfoRef info(api.video_info_new(), GstVideoInfoFree{&api});
  if (!info || !api.video_info_from_caps(info.get(), caps) || !layout_matches(*info, width, height))
    return std::unexpected(DecoderError::InvalidData);
  // The meta is optional. Without it the caps alone describe the layout; with it, row padding that
  // the caps do not show is refused.
  if (const GstVideoMeta* meta = api.buffer_get_video_meta(buffer); meta && !meta_agrees(*meta, *info))
    return std::unexpected(DecoderError::InvalidData);
  const uint64_t size = info->size;
  // With the viewer's limits half of `decode_bytes` is 117964800, so a single frame cannot exceed
  // that.
  if (api.buffer_get_size(buffer) != size || size > decode_bytes / 2) return std::unexpected(DecoderError::InvalidData);
  return SampleLayout{buffer, size, uint64_t(info->stride[0])};
}

}  // namespace corvanta::viewer
