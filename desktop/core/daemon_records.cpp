/*
 * Turns the payload of one daemon record into a typed value, and holds the display, session-end
 * and audio checks that go with it. decode_daemon_record picks a decoder by kind; each decoder
 * reads its fields through a WireReader in wire order, so the sequence of reads is the format
 * itself. A short or invalid field ends the decode with nothing, and no partly filled record gets
 * out. Out-of-range generation codes and end reasons are the exception: a default value replaces
 * them. No state is kept between calls.
 */
#include "desktop/core/daemon_records.hpp"

#include <bit>
#include <cmath>

#include "core/base/error.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::desktop {
namespace {

constexpr size_t kMaxDisplays = 16;
constexpr size_t kMaxDisplayName = 64;
constexpr float kMaxDisplayScale = 8.0f;
constexpr size_t kReservedFieldSize = 8;

// Unwraps an optional field inside a function returning an optional.
#define FIELD(expr)                        \
  ({                                       \
    auto field_ = (expr);                  \
    if (!field_) return std::nullopt;      \
    *field_;                               \
  })

Bytes to_bytes(std::span<const uint8_t> part) { return Bytes(part.begin(), part.end()); }

// Reads 18 fixed bytes, then name_length bytes of UTF-8. All fixed fields are consumed before the
// first check, and the name is validated before it is copied into the entry.
std::optional<DisplayEntry> read_display(WireReader& in) {
  DisplayEntry entry;
  entry.id = FIELD(in.u32());
  entry.width = FIELD(in.u32());
  entry.height = FIELD(in.u32());
  entry.scale = FIELD(in.f32());
  uint8_t primary = FIELD(in.u8());
  uint8_t name_length = FIELD(in.u8());
  if (entry.width == 0 || entry.height == 0) return std::nullopt;
  // Subnormal scales pass; zero, negatives, NaN and infinity do not.
  if (!(entry.scale > 0.0f && entry.scale <= kMaxDisplayScale)) return std::nullopt;
  if (primary > 1 || name_length > kMaxDisplayName) return std::nullopt;
  auto name = FIELD(in.bytes(name_length));
  std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  if (!utf8::is_valid(text)) return std::nullopt;
  entry.primary = primary == 1;
  entry.name = std::string(text);
  return entry;
}

std::optional<DaemonRecord> decode_stream_description(std::span<const uint8_t> payload) {
  // The fixed head: 2 bytes of version, 1 of flags, 4 each for stream_id and generation, 1 for the
  // count.
  if (payload.size() < 12) return std::nullopt;
  WireReader in(payload);
  daemon_record::StreamDescription description;
  description.version = FIELD(in.u16());
  uint8_t flags = FIELD(in.u8());
  description.stream_id = FIELD(in.u32());
  description.generation = FIELD(in.u32());
  uint8_t count = FIELD(in.u8());
  // The count is checked before reserve, so a count byte of 255 can't ask for more than 16
  // entries.
  if (description.version < 2 || count > kMaxDisplays) return std::nullopt;
  description.displays.reserve(count);
  for (uint8_t i = 0; i < count; ++i) description.displays.push_back(FIELD(read_display(in)));
  // The reserved bytes sit between the displays and the extension fields. If they were not
  // skipped, the loop below would read them as tags and lengths.
  if ((flags & description_flag::ReservedFollows) && !in.skip(kReservedFieldSize)) return std::nullopt;
  description.flags = flags & static_cast<uint8_t>(~description_flag::ReservedFollows);

  bool seen_tag2 = false;
  // Each extension is a tag byte, a length byte and that many value bytes. The value is taken from
  // `in` before the tag is examined, so `continue` and unknown tags leave the reader at the next
  // field.
  while (in.remaining() > 0) {
    uint8_t tag = FIELD(in.u8());
    uint8_t length = FIELD(in.u8());
    auto value = FIELD(in.bytes(length));
    WireReader field(value);
    if (tag == extension_tag::InputCapabilities) {
      // Checked even when repeated, though only the first one counts.
      if (length < 6) return std::nullopt;
      if (description.input_capabilities) continue;
      InputCapabilities caps;
      // The length check above makes these dereferences valid: 1 + 2 + 1 + 1 + 1 is 6 bytes. A
      // seventh byte is optional; 0x0A in it sets bits[1] and bits[3].
      caps.a = *field.u8();
      caps.b = *field.u16();
      caps.c = *field.u8();
      caps.d = *field.u8();
      caps.e = *field.u8();
      uint8_t bits = length > 6 ? *field.u8() : 0;
      for (size_t bit = 0; bit < caps.bits.size(); ++bit) caps.bits[bit] = (bits >> bit) & 1;
      description.input_capabilities = caps;
    } else if (tag == extension_tag::Tag2) {
      if (length < 4) return std::nullopt;
      if (seen_tag2) continue;
      seen_tag2 = true;
      description.tag2 = (*field.u32() & 1) != 0;
    }
  }
  return description;
}

std::optional<Bytes> read_length_prefixed(WireReader& in) {
  uint16_t length = FIELD(in.u16());
  return to_bytes(FIELD(in.bytes(length)));
}

std::optional<DaemonRecord> decode_video_format(std::span<const uint8_t> payload) {
  WireReader in(payload);
  daemon_record::VideoFormat format;
  format.stream_id = FIELD(in.u32());
  format.codec = FIELD(in.u8());
  format.width = FIELD(in.u32());
  format.height = FIELD(in.u32());
  format.vps = FIELD(read_length_prefixed(in));
  format.sps = FIELD(read_length_prefixed(in));
  format.pps = FIELD(read_length_prefixed(in));
  // With the codec known to be valid, the vps test below means that H.264 must come without one
  // and H.265 must bring one. For codec 1 and an empty vps both sides are true, so the record
  // passes.
  if (!video_codec_from_wire(format.codec)) return std::nullopt;
  if (format.width == 0 || format.height == 0) return std::nullopt;
  // Only H.265 has a video parameter set.
  if (format.vps.empty() != (format.codec == static_cast<uint8_t>(VideoCodec::H264))) return std::nullopt;
  if (format.sps.empty() || format.pps.empty()) return std::nullopt;
  return format;
}

std::optional<DaemonRecord> decode_video_frame(std::span<const uint8_t> payload) {
  WireReader in(payload);
  daemon_record::VideoFrame frame;
  frame.sequence = FIELD(in.u64());
  frame.timestamp = FIELD(in.u64());
  frame.stream_id = FIELD(in.u32());
  frame.generation = FIELD(in.u32());
  frame.key_frame = FIELD(in.u8());
  uint32_t length = FIELD(in.u32());
  if (frame.key_frame > 1 || length == 0) return std::nullopt;
  // A length larger than what is left makes the read fail before anything is copied. Bytes after
  // the frame data are ignored.
  frame.data = to_bytes(FIELD(in.bytes(length)));
  return frame;
}

std::optional<DaemonRecord> decode_generation_change(std::span<const uint8_t> payload) {
  if (payload.size() < 5) return std::nullopt;
  WireReader in(payload);
  daemon_record::GenerationChange change;
  change.generation = *in.u32();
  change.code = *in.u8();
  // An unknown code doesn't reject the record, so the new generation still gets through; 9 becomes
  // Unspecified.
  if (change.code > kLastGenerationCode) change.code = hidden_screen::Unspecified;
  return change;
}

std::optional<DaemonRecord> decode_session_end(std::span<const uint8_t> payload) {
  if (payload.size() < 5) return std::nullopt;
  WireReader in(payload);
  daemon_record::SessionEnd end;
  end.reason = *in.u16();
  end.byte = *in.u8();
  end.detail = *in.u16();
  if (end.reason > end_reason::kLastReason) end.reason = end_reason::Unexpected;
  return end;
}

#undef FIELD

}  // namespace

std::optional<DaemonRecord> decode_daemon_record(uint8_t kind, std::span<const uint8_t> payload) {
  switch (kind) {
    case record_kind::StreamDescription: return decode_stream_description(payload);
    case record_kind::VideoFormat: return decode_video_format(payload);
    case record_kind::VideoFrame: return decode_video_frame(payload);
    case record_kind::GenerationChange: return decode_generation_change(payload);
    case record_kind::SessionEnd: return decode_session_end(payload);
    default: break;
  }
  if (kind >= record_kind::Start) return std::nullopt;
  // From here on the payload is not looked at, so even an empty one is accepted and just the kind
  // is reported.
  if (!record_kind::is_daemon_kind(kind)) return daemon_record::UnknownKind{kind};
  return daemon_record::PassThrough{kind};
}

std::optional<uint32_t> choose_display(std::optional<uint32_t> wanted, std::span<const DisplayEntry> displays) {
  if (displays.empty()) return std::nullopt;
  if (wanted) {
    for (const DisplayEntry& display : displays) {
      if (display.id == *wanted) return display.id;
    }
  }
  for (const DisplayEntry& display : displays) {
    if (display.primary) return display.id;
  }
  return displays.front().id;
}

// The top byte of `raw` is the high byte of the detail: 0x01420005 gives 1.
bool session_end_has_detail(uint32_t raw) { return end_detail::names_source(static_cast<uint8_t>(raw >> 24)); }

void note_session_end_detail(bool& flag, uint8_t kind, std::span<const uint8_t> payload) {
  // The size test comes first so that the index stays in range. It asks for exactly 5 bytes,
  // whereas decode_session_end also takes longer payloads.
  const bool names_source = payload.size() == 5 && end_detail::names_source(payload[end_detail::kSourceOffset]);
  if (kind == record_kind::SessionEnd && names_source) flag = true;
}

Expected<std::pair<uint32_t, uint8_t>, InvalidAudioFormat> check_audio_format(uint32_t rate,
                                                                                    uint8_t channels) {
  if (rate < 8000 || rate > 48000 || (channels != 1 && channels != 2)) return std::unexpected(InvalidAudioFormat{});
  return std::pair{rate, channels};
}

Expected<size_t, InvalidAudioFormat> check_pcm_block(uint32_t rate, uint8_t channels,
                                                     std::span<const float> samples) {
  // Must run first: it rules out 0 channels, which the remainder and the division below would
  // divide by. An empty block passes and gives 0 frames.
  TRY(check_audio_format(rate, channels));
  if (samples.size() % channels != 0 || !all_samples_finite(samples)) return std::unexpected(InvalidAudioFormat{});
  return samples.size() / channels;
}

bool all_samples_finite(std::span<const float> samples) {
  // A float is infinite or NaN exactly when its exponent bits are all set.
  constexpr uint32_t kExponent = 0x7f800000;
  uint32_t non_finite = 0;
  // The mask drops the sign bit, so -infinity matches as well as +infinity.
  for (float sample : samples) non_finite |= (std::bit_cast<uint32_t>(sample) & kExponent) == kExponent;
  return non_finite == 0;
}

}  // namespace corvanta::desktop
