/*
 * Checks a picture's sides and row length against the size of its pixel memory.
 */
#include "desktop/platform/decoder/decoded_frame.hpp"

namespace corvanta::viewer {

bool frame_layout_valid(uint32_t width, uint32_t height, uint64_t stride, uint64_t byte_length) {
  uint64_t total = 0;
  // Without this, a wrapped product could equal a small `byte_length` and pass.
  if (__builtin_mul_overflow(stride, uint64_t{height}, &total)) return false;
  if (width < 1 || width > kMaxFrameSide || height < 1 || height > kMaxFrameSide) return false;
  return stride >= 4 * uint64_t{width} && total == byte_length;
}

}  // namespace corvanta::viewer
