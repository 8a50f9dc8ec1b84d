/*
 * Builds one contiguous record: framed_buffer writes the header, then the payload is copied in
 * behind it.
 */
#include "desktop/core/desktop_record.hpp"

#include <cstring>

namespace corvanta::desktop {

Bytes frame_record(uint8_t kind, std::span<const uint8_t> payload) {
  Bytes out = framed_buffer(kind, static_cast<uint32_t>(payload.size()));
  // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!payload.empty()) std::memcpy(out.data() + kRecordHeaderSize, payload.data(), payload.size());
  return out;
}

}  // namespace corvanta::desktop
