#include "desktop/core/input_record.hpp"

#include <zlib.h>

#include <cmath>
#include <type_traits>

#include "core/base/error.hpp"
#include "desktop/core/desktop_record.hpp"

namespace corvanta::desktop {
namespace {

using namespace input_record;

// In the order of the variant's alternatives, which share these names.
constexpr uint8_t kKinds[] = {
    record_kind::Start,        record_kind::SetStream, record_kind::SetViewport, record_kind::FieldsControl,
    record_kind::EmptyControl, record_kind::Marker,    record_kind::ByteControl, record_kind::Pointer,
    record_kind::Button,       record_kind::Scroll,    record_kind::Key,         record_kind::Gesture,
    record_kind::Text,         record_kind::SurfaceAck, record_kind::WideControl,
};
static_assert(std::size(kKinds) == std::variant_size_v<InputRecord>);

template <typename T, typename... Ts>
constexpr size_t alternative_index(const std::variant<Ts...>*) {
  constexpr bool matches[] = {std::is_same_v<T, Ts>...};
  for (size_t i = 0; i < sizeof...(Ts); ++i) {
    if (matches[i]) return i;
  }
  return sizeof...(Ts);
}

template <typename T>
constexpr uint8_t kind_of() {
  return kKinds[alternative_index<T>(static_cast<const InputRecord*>(nullptr))];
}

// Within [0, 1]; NaN fails and negative zero counts as 0.
bool unit(float v) { return v >= 0.0f && v <= 1.0f; }
// Finite and at most `limit` in magnitude.
bool within(float v, float limit) { return std::fabs(v) <= limit; }
bool in_range(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high; }

constexpr uint32_t kMaxViewportProduct = 384099;
constexpr uint32_t kMaxSurfaceSide = 3840;
constexpr uint32_t kMaxSurfaceTiles = 230400;
constexpr size_t kSurfaceAckFixed = 33;
constexpr size_t kSurfaceRepairHeader = 21;

// Built in place inside the result, so the buffer is never moved on its way
// out (a moved vector costs a store-forwarding stall on every record).
template <typename T, typename Fill>
Expected<Bytes, EncodeError> build(size_t payload_size, Fill&& fill) {
  Expected<Bytes, EncodeError> out(std::in_place, kRecordHeaderSize + payload_size);
  WireWriter w(out->data());
  w.u8(kind_of<T>());
  w.u32(static_cast<uint32_t>(payload_size));
  fill(w);
  return out;
}

Expected<Bytes, EncodeError> encode(const Start& r) {
  if (!in_range(r.width, 160, 3840) || !in_range(r.height, 160, 3840) || !in_range(r.fps, 1, 60) ||
      !in_range(r.bitrate, 250, 40000)) {
    return std::unexpected("start");
  }
  return build<Start>(23, [&](WireWriter& w) {
    w.u32(r.display_id);
    w.u32(r.stream_id);
    w.u32(r.width);
    w.u32(r.height);
    w.u8(r.fps);
    w.u32(r.bitrate);
    w.u8(r.flags);
    w.u8(r.option);
  });
}

Expected<Bytes, EncodeError> encode(const SetStream& r) {
  if (!in_range(r.bitrate, 250, 40000)) return std::unexpected("set_stream");
  return build<SetStream>(5, [&](WireWriter& w) {
    w.u32(r.bitrate);
    w.u8(r.value);
  });
}

Expected<Bytes, EncodeError> encode(const SetViewport& r) {
  uint32_t scale = r.scale;
  if (r.width == 0 || r.height == 0 || (scale != 100 && scale != 200) || r.width * scale > kMaxViewportProduct ||
      r.height * scale > kMaxViewportProduct) {
    return std::unexpected("set_viewport");
  }
  return build<SetViewport>(6, [&](WireWriter& w) {
    w.u16(r.width);
    w.u16(r.height);
    w.u16(r.scale);
  });
}

Expected<Bytes, EncodeError> encode(const FieldsControl& r) {
  return build<FieldsControl>(8, [&](WireWriter& w) {
    w.u32(r.first);
    w.u16(r.second);
    w.u16(r.third);
  });
}

Expected<Bytes, EncodeError> encode(const EmptyControl&) {
  return build<EmptyControl>(0, [](WireWriter&) {});
}

Expected<Bytes, EncodeError> encode(const Marker&) {
  return build<Marker>(0, [](WireWriter&) {});
}

Expected<Bytes, EncodeError> encode(const ByteControl& r) {
  return build<ByteControl>(1, [&](WireWriter& w) { w.u8(r.value); });
}

Expected<Bytes, EncodeError> encode(const Pointer& r) {
  if (!unit(r.x) || !unit(r.y) || !within(r.dx, 1) || !within(r.dy, 1)) return std::unexpected("pointer");
  return build<Pointer>(24, [&](WireWriter& w) {
    w.u32(r.display_id);
    w.u32(r.stream_id);
    w.f32(r.x);
    w.f32(r.y);
    w.f32(r.dx);
    w.f32(r.dy);
  });
}

Expected<Bytes, EncodeError> encode(const Button& r) {
  if (r.button > pointer_button::kLastButton || !unit(r.x) || !unit(r.y)) return std::unexpected("button");
  return build<Button>(22, [&](WireWriter& w) {
    w.u32(r.sequence);
    w.u32(r.display_id);
    w.u32(r.stream_id);
    w.u8(r.button);
    w.u8(r.pressed);
    w.f32(r.x);
    w.f32(r.y);
  });
}

Expected<Bytes, EncodeError> encode(const Scroll& r) {
  if (!within(r.dx, 64) || !within(r.dy, 64) || !unit(r.x) || !unit(r.y)) return std::unexpected("scroll");
  return build<Scroll>(29, [&](WireWriter& w) {
    w.u32(r.sequence);
    w.u32(r.display_id);
    w.u32(r.stream_id);
    w.u8(r.phase);
    w.f32(r.dx);
    w.f32(r.dy);
    w.f32(r.x);
    w.f32(r.y);
  });
}

Expected<Bytes, EncodeError> encode(const Key& r) {
  if (r.modifiers >= 64) return std::unexpected("key.modifiers");
  return build<Key>(10, [&](WireWriter& w) {
    w.u32(r.sequence);
    w.u16(r.key_code);
    w.u8(r.pressed);
    w.u16(r.modifiers);
    w.u8(r.extra);
  });
}

bool gesture_values_fit(const Gesture& r) {
  auto zero = [](float v) { return v == 0.0f; };
  switch (r.gesture_kind) {
    case 0: return within(r.value, 1) && zero(r.second_value);
    case 1: return within(r.value, 16) && zero(r.second_value);
    case 2: return within(r.value, 360) && zero(r.second_value);
    case 3: return within(r.value, 1) && within(r.second_value, 1);
    case 4: return zero(r.value) && zero(r.second_value);
    case 5:
    case 6:
    case 7: return within(r.value, 16) && within(r.second_value, 10000);
    default: return false;
  }
}

Expected<Bytes, EncodeError> encode(const Gesture& r) {
  if (!gesture_values_fit(r) || !unit(r.x) || !unit(r.y)) return std::unexpected("gesture");
  return build<Gesture>(30, [&](WireWriter& w) {
    w.u32(r.sequence);
    w.u32(r.display_id);
    w.u32(r.stream_id);
    w.u8(r.gesture_kind);
    w.u8(r.phase);
    w.f32(r.value);
    w.f32(r.second_value);
    w.f32(r.x);
    w.f32(r.y);
  });
}

Expected<Bytes, EncodeError> text_record(std::string_view chunk) {
  if (chunk.empty() || chunk.size() > kMaxTextChunk) return std::unexpected("text");
  return build<Text>(2 + chunk.size(), [&](WireWriter& w) {
    w.u16(static_cast<uint16_t>(chunk.size()));
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
  });
}

Expected<Bytes, EncodeError> encode(const Text& r) { return text_record(r.text); }

// The bitmap as zlib stores it at level 6, when that is strictly shorter.
std::optional<Bytes> compress_bitmap(const Bytes& bitmap) {
  uLongf length = bitmap.size() - 1;
  Bytes out(length);
  if (length == 0 || compress2(out.data(), &length, bitmap.data(), bitmap.size(), 6) != Z_OK) return std::nullopt;
  out.resize(length);
  return out;
}

Expected<Bytes, EncodeError> encode(const SurfaceAck& r) {
  uint32_t tiles = uint32_t{r.columns} * r.rows;
  if (!in_range(r.width, 1, kMaxSurfaceSide) || !in_range(r.height, 1, kMaxSurfaceSide) ||
      !in_range(tiles, 1, kMaxSurfaceTiles)) {
    return std::unexpected("surface_ack.geometry");
  }
  size_t bitmap_length = (tiles + 7) / 8;
  std::optional<Bytes> compressed;
  if (r.repair) {
    if (r.repair->first == 0 || r.repair->second == 0 || r.repair->bitmap.size() != bitmap_length) {
      return std::unexpected("surface_ack.repair");
    }
    compressed = compress_bitmap(r.repair->bitmap);
  }
  const Bytes* stored = compressed ? &*compressed : r.repair ? &r.repair->bitmap : nullptr;
  size_t size = kSurfaceAckFixed + (stored ? kSurfaceRepairHeader + stored->size() : 0);
  return build<SurfaceAck>(size, [&](WireWriter& w) {
    w.u32(r.first);
    w.u32(r.second);
    w.u32(r.third);
    w.u32(r.width);
    w.u32(r.height);
    w.u16(r.columns);
    w.u16(r.rows);
    w.u64(r.fourth);
    w.u8(r.repair ? 1 : 0);
    if (!r.repair) return;
    w.u64(r.repair->first);
    w.u64(r.repair->second);
    w.u8(compressed ? 1 : 0);
    w.u16(static_cast<uint16_t>(bitmap_length));
    w.u16(static_cast<uint16_t>(stored->size()));
    w.bytes(*stored);
  });
}

Expected<Bytes, EncodeError> encode(const WideControl& r) {
  return build<WideControl>(22, [&](WireWriter& w) {
    w.u64(r.first);
    w.u64(r.second);
    w.u32(r.third);
    w.u16(r.fourth);
  });
}

}  // namespace

uint8_t input_record_kind(const InputRecord& record) { return kKinds[record.index()]; }

Expected<Bytes, EncodeError> encode_wire_record(const InputRecord& record) {
  return std::visit([](const auto& r) { return encode(r); }, record);
}

Expected<Bytes, EncodeError> encode_text_record(std::string_view chunk) {
  Bytes framed = TRY(text_record(chunk));
  return Bytes(framed.begin() + kRecordHeaderSize, framed.end());
}

Expected<std::vector<Bytes>, EncodeError> encode_input_event(const InputRecord& record) {
  std::vector<Bytes> out;
  if (const auto* scroll = std::get_if<Scroll>(&record)) {
    auto pieces = split_scroll(*scroll);
    if (!pieces) return std::unexpected(pieces.error());
    out.reserve(pieces->size());
    for (const Scroll& piece : *pieces) out.push_back(TRY(encode(piece)));
    return out;
  }
  if (const auto* text = std::get_if<Text>(&record)) {
    auto chunks = text_chunk_records(text->text);
    if (!chunks) return std::unexpected(chunks.error());
    out.reserve(chunks->size());
    for (const std::string& chunk : *chunks) out.push_back(TRY(text_record(chunk)));
    return out;
  }
  out.push_back(TRY(encode_wire_record(record)));
  return out;
}

}  // namespace corvanta::desktop
