#pragma once
// A framed record of the desktop stream and the ways reading one can fail.
// Frame: kind (1 byte), payload length n (u32, big-endian), n payload bytes.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "desktop/core/stream_codes.hpp"
#include "desktop/core/wire_bytes.hpp"

namespace corvanta::desktop {

inline constexpr size_t kRecordHeaderSize = 5;

struct DesktopRecord {
  uint8_t kind = 0;
  Bytes payload;
  friend bool operator==(const DesktopRecord&, const DesktopRecord&) = default;
};

namespace record_error {
// The peer ended the stream; mid_record is false only when the end came
// before the first header byte of a record.
struct Eof {
  bool mid_record = false;
  friend bool operator==(const Eof&, const Eof&) = default;
};
// The header announced a payload longer than its kind allows.
struct Oversized {
  uint8_t kind = 0;
  uint32_t len = 0;
  uint32_t max = 0;
  friend bool operator==(const Oversized&, const Oversized&) = default;
};
struct Io {
  std::string text;
  friend bool operator==(const Io&, const Io&) = default;
};
// A record read on a connection whose open was never granted.
struct NotGranted {
  friend bool operator==(const NotGranted&, const NotGranted&) = default;
};
}  // namespace record_error

using RecordReadError =
    std::variant<record_error::Eof, record_error::Oversized, record_error::Io, record_error::NotGranted>;

// Largest payload a record of this kind may carry; the same for both
// directions and both connections, so a hostile length is refused before
// anything is allocated.
constexpr uint32_t record_size_limit(uint8_t kind) {
  switch (kind) {
    case record_kind::StreamDescription: return 16384;
    case record_kind::VideoFormat: return 4096;
    case record_kind::VideoFrame: return 4194304;
    case record_kind::AudioFormat: return 16384;
    case record_kind::AudioPacket: return 16384;
    // Daemon kinds this build carries without reading them.
    case 10: return 4194304;
    case 11: return 269;
    case 12: return 4194304;
    case 13: return 277;
    case 14: return 4194304;
    case record_kind::Text: return 1024;
    case record_kind::SurfaceAck: return 32768;
    default: break;
  }
  if (record_kind::is_known(kind)) return 256;
  return 4096;
}

// One record on the wire: the header, then the payload.
Bytes frame_record(uint8_t kind, std::span<const uint8_t> payload);

// A buffer of exactly one framed record with its header written; the payload
// goes at data() + kRecordHeaderSize.
inline Bytes framed_buffer(uint8_t kind, uint32_t payload_size) {
  Bytes out(kRecordHeaderSize + payload_size);
  WireWriter header(out.data());
  header.u8(kind);
  header.u32(payload_size);
  return out;
}

}  // namespace corvanta::desktop
