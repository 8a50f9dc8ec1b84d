#pragma once
// What a decoded sample must look like before its bytes are copied out:
// one progressive BGRA plane of the pipeline's size, laid out the way its
// caps and its video meta say.

#include <cstdint>

#include "core/base/expected.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"
#include "desktop/platform/decoder/gst_api.hpp"

namespace corvanta::viewer {

struct SampleLayout {
  GstBuffer* buffer = nullptr;  // borrowed from the sample
  uint64_t size = 0;
  uint64_t stride = 0;
};

// `DecodeFailed` for a sample without buffer or caps, `InvalidData` for any
// other format, size or layout, or a frame larger than half `decode_bytes`.
Expected<SampleLayout, DecoderError> check_decoded_sample(const GstApi& api, GstSample* sample, uint32_t width,
                                                          uint32_t height, uint64_t decode_bytes);

}  // namespace corvanta::viewer
