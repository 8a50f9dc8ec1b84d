#pragma once
// The records the viewer sends on a granted desktop connection (kinds 16 to
// 30) and their encoder. Every check runs before anything is built, so a
// record either goes out whole or is refused with its name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "desktop/core/stream_codes.hpp"
#include "desktop/core/wire_bytes.hpp"

namespace corvanta::desktop {

namespace input_record {
// Asks for a video stream. Flags and option are chosen by the engine and
// passed through unchanged.
struct Start {
  uint32_t display_id = 0;
  uint32_t stream_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t fps = 0;
  uint32_t bitrate = 0;  // kbit/s
  uint8_t flags = 0;
  uint8_t option = 0;
  friend bool operator==(const Start&, const Start&) = default;
};
struct SetStream {
  uint32_t bitrate = 0;  // kbit/s
  uint8_t value = 0;
  friend bool operator==(const SetStream&, const SetStream&) = default;
};
struct SetViewport {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t scale = 0;  // percent: 100 or 200
  friend bool operator==(const SetViewport&, const SetViewport&) = default;
};
// Kind 25.
struct FieldsControl {
  uint32_t first = 0;
  uint16_t second = 0;
  uint16_t third = 0;
  friend bool operator==(const FieldsControl&, const FieldsControl&) = default;
};
// Kind 17, empty.
struct EmptyControl {
  friend bool operator==(const EmptyControl&, const EmptyControl&) = default;
};
// Kind 18, empty.
struct Marker {
  friend bool operator==(const Marker&, const Marker&) = default;
};
// Kind 27.
struct ByteControl {
  uint8_t value = 0;
  friend bool operator==(const ByteControl&, const ByteControl&) = default;
};
struct Pointer {
  uint32_t display_id = 0;
  uint32_t stream_id = 0;
  float x = 0, y = 0;
  float dx = 0, dy = 0;
  friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct Button {
  uint32_t sequence = 0;
  uint32_t display_id = 0;
  uint32_t stream_id = 0;
  uint8_t button = 0;  // a `pointer_button`
  uint8_t pressed = 0;
  float x = 0, y = 0;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Scroll {
  uint32_t sequence = 0;
  uint32_t display_id = 0;
  uint32_t stream_id = 0;
  uint8_t phase = 0;  // an `input_phase`
  float dx = 0, dy = 0;
  float x = 0, y = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Key {
  uint32_t sequence = 0;
  uint16_t key_code = 0;
  uint8_t pressed = 0;
  uint16_t modifiers = 0;  // `kModifier*` bits
  uint8_t extra = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Gesture {
  uint32_t sequence = 0;
  uint32_t display_id = 0;
  uint32_t stream_id = 0;
  uint8_t gesture_kind = 0;
  uint8_t phase = 0;
  float value = 0, second_value = 0;
  float x = 0, y = 0;
  friend bool operator==(const Gesture&, const Gesture&) = default;
};
struct Text {
  std::string text;  // UTF-8
  friend bool operator==(const Text&, const Text&) = default;
};
struct SurfaceRepair {
  uint64_t first = 0;
  uint64_t second = 0;
  Bytes bitmap;  // one bit per tile, ceil(columns * rows / 8) bytes
  friend bool operator==(const SurfaceRepair&, const SurfaceRepair&) = default;
};
struct SurfaceAck {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t columns = 0;
  uint16_t rows = 0;
  uint64_t fourth = 0;
  std::optional<SurfaceRepair> repair;
  friend bool operator==(const SurfaceAck&, const SurfaceAck&) = default;
};
// Kind 30.
struct WideControl {
  uint64_t first = 0;
  uint64_t second = 0;
  uint32_t third = 0;
  uint16_t fourth = 0;
  friend bool operator==(const WideControl&, const WideControl&) = default;
};
}  // namespace input_record

// The alternatives are in wire-kind order 16, 24, 29, 25, 17, 18, 27, 19,
// 20, 21, 22, 28, 23, 26, 30 (see `input_record_kind`).
using InputRecord = std::variant<input_record::Start, input_record::SetStream, input_record::SetViewport,
                                 input_record::FieldsControl, input_record::EmptyControl, input_record::Marker,
                                 input_record::ByteControl, input_record::Pointer, input_record::Button,
                                 input_record::Scroll, input_record::Key, input_record::Gesture, input_record::Text,
                                 input_record::SurfaceAck, input_record::WideControl>;

uint8_t input_record_kind(const InputRecord& record);

// A refused record's name, such as "pointer" or "surface_ack.repair".
using EncodeError = std::string_view;

inline constexpr size_t kMaxTextChunk = 1022;

// One framed record.
Expected<Bytes, EncodeError> encode_wire_record(const InputRecord& record);

// The framed records of one input: a scroll is split into pieces of at most
// 64 per axis and a text into chunks; one failing piece refuses them all.
Expected<std::vector<Bytes>, EncodeError> encode_input_event(const InputRecord& record);

Expected<std::vector<input_record::Scroll>, EncodeError> split_scroll(const input_record::Scroll& scroll);

// Chunks of at most 1022 bytes that split the text only between grapheme
// clusters (a longer cluster is split between characters).
Expected<std::vector<std::string>, EncodeError> text_chunk_records(std::string_view text);

// The payload of one text chunk: u16 length, then the bytes.
Expected<Bytes, EncodeError> encode_text_record(std::string_view chunk);

// The protocol key code of a PC scan code (set 1; `extended` is the E0 prefix).
std::optional<uint8_t> protocol_key_code(uint16_t scan_code, bool extended);

}  // namespace corvanta::desktop
