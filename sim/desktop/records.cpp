/*
 * Encodes the host's records into big-endian bytes and decodes the two viewer records it needs.
 * The encoders chain calls on a ByteWriter and return the bare payload; frame_record then puts the
 * kind and length in front. The decoders check the exact payload size first, then read at fixed
 * offsets and refuse values out of range. Encoders do not check their input, so lengths must fit
 * the field they are written to.
 */
#include "sim/desktop/records.hpp"

#include <bit>

#include "core/base/hex.hpp"

namespace corvanta::sim::desktop {

ByteWriter& ByteWriter::u8(std::uint8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}
// The high byte goes first and the narrowing cast keeps the low one: 0x0102 becomes 01 02. The
// wider writers build on this order.
ByteWriter& ByteWriter::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
ByteWriter& ByteWriter::u32(std::uint32_t v) {
  return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
}
ByteWriter& ByteWriter::u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v));
}
// Sends the float's bit pattern unchanged, so 1.0 goes out as 3F 80 00 00.
ByteWriter& ByteWriter::f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
ByteWriter& ByteWriter::bytes(std::string_view v) {
  out_.append(v);
  return *this;
}

// The casts through unsigned char stop bytes from 0x80 up being sign-extended where char is
// signed. The caller must supply at least two bytes, or four for read_u32.
std::uint32_t read_u16(std::string_view at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(at[0])) << 8) | static_cast<unsigned char>(at[1]);
}
std::uint32_t read_u32(std::string_view at) { return (read_u16(at) << 16) | read_u16(at.substr(2)); }

std::uint32_t record_size_limit(std::uint8_t kind) {
  switch (kind) {
    case kind::kDescription: case kind::kAudioFormat: case kind::kAudioPacket: return 16384;
    case kind::kVideoFormat: return 4096;
    case kind::kVideoFrame: case 10: case 12: case 14: return 4194304;
    case 11: return 269;
    case 13: return 277;
    case kind::kText: return 1024;
    case kind::kSurfaceAck: return 32768;
    default: break;
  }
  // Unknown kinds get 4096, while known kinds without a case above, such as the generation change,
  // get 256.
  if (kind::is_unknown(kind)) return 4096;
  return 256;
}

std::string frame_record(std::uint8_t kind, std::string_view payload) {
  // The length covers the payload only, not the five bytes in front of it. The size limit is not
  // applied here.
  return ByteWriter().u8(kind).u32(static_cast<std::uint32_t>(payload.size())).bytes(payload).take();
}

std::string hex_bytes(std::string_view bytes) { return hex::encode(bytes); }

std::string encode_description(const Description& d) {
  ByteWriter w;
  // The display count and each name length take one byte, so neither may exceed 255.
  w.u16(d.version).u8(d.flags).u32(d.stream_id).u32(d.generation).u8(static_cast<std::uint8_t>(d.displays.size()));
  for (const Display& display : d.displays) {
    w.u32(display.id).u32(display.width).u32(display.height).f32(display.scale).u8(display.primary ? 1 : 0);
    w.u8(static_cast<std::uint8_t>(display.name.size())).bytes(display.name);
  }
  // The flag bit alone decides whether the eight bytes follow, which keeps the flags and the
  // layout in agreement. The default flags 0x3D leave them out.
  if (d.flags & description_flag::kReservedFollows) w.u64(0);
  // Written as tag, length, value: the seven default bytes are preceded by 01 07. An empty but
  // present list still sends its tag with length 0.
  if (d.input_caps) {
    w.u8(kInputCapsTag).u8(static_cast<std::uint8_t>(d.input_caps->size()));
    for (std::uint8_t b : *d.input_caps) w.u8(b);
  }
  return w.take();
}

std::string encode_video_format(const VideoFormat& f) {
  ByteWriter w;
  w.u32(f.stream_id).u8(static_cast<std::uint8_t>(f.codec)).u32(f.width).u32(f.height);
  // All three lengths are written even when a set is empty, so an H.264 format carries 00 00 in
  // the VPS place and the later fields keep their order.
  for (const std::string* set : {&f.vps, &f.sps, &f.pps}) w.u16(static_cast<std::uint16_t>(set->size())).bytes(*set);
  return w.take();
}

// The fields before the data take 29 bytes, so the 4194304 limit leaves 4194275 for the picture.
std::string encode_video_frame(const VideoFrame& f) {
  return ByteWriter()
      .u64(f.sequence)
      .u64(f.timestamp_us)
      .u32(f.stream_id)
      .u32(f.generation)
      .u8(f.key ? 1 : 0)
      .u32(static_cast<std::uint32_t>(f.data.size()))
      .bytes(f.data)
      .take();
}

std::string encode_generation_change(std::uint32_t generation, std::uint8_t code) {
  return ByteWriter().u32(generation).u8(code).take();
}

std::string encode_session_end(std::uint16_t reason, std::uint8_t byte, std::uint16_t detail) {
  return ByteWriter().u16(reason).u8(byte).u16(detail).take();
}

std::string encode_audio_format(std::uint32_t stream, std::string_view opus_head) {
  return ByteWriter()
      .u32(stream)
      .u8(kAudioCodecOpus)
      .u32(kAudioRate)
      .u8(kAudioChannels)
      .u32(kAudioFrameSamples)
      .u16(static_cast<std::uint16_t>(opus_head.size()))
      .bytes(opus_head)
      .take();
}

std::string encode_audio_packet(std::uint64_t sequence, std::uint64_t media_time_us, std::uint32_t stream,
                                std::uint32_t generation, std::string_view opus_frame) {
  return ByteWriter()
      .u64(sequence)
      .u64(media_time_us)
      .u32(stream)
      .u32(generation)
      .u8(1)
      .u16(static_cast<std::uint16_t>(opus_frame.size()))
      .bytes(opus_frame)
      .take();
}

std::optional<StartRecord> decode_start(std::string_view p) {
  // Four 32-bit fields, the fps byte, the 32-bit bitrate and two single bytes add up to 23, which
  // makes every offset below valid.
  if (p.size() != 23) return std::nullopt;
  StartRecord s;
  s.display_id = read_u32(p);
  s.stream_id = read_u32(p.substr(4));
  s.width = read_u32(p.substr(8));
  s.height = read_u32(p.substr(12));
  s.fps = static_cast<std::uint8_t>(p[16]);
  s.bitrate_kbps = read_u32(p.substr(17));
  s.flags = static_cast<std::uint8_t>(p[21]);
  s.option = static_cast<std::uint8_t>(p[22]);
  // Both bounds are inclusive. The flags and option bytes are passed on without a check.
  bool sizes = s.width >= 160 && s.width <= 3840 && s.height >= 160 && s.height <= 3840;
  if (!sizes || s.fps < 1 || s.fps > 60 || s.bitrate_kbps < 250 || s.bitrate_kbps > 40000) return std::nullopt;
  return s;
}

std::optional<Viewport> decode_viewport(std::string_view p) {
  if (p.size() != 6) return std::nullopt;
  Viewport v{static_cast<std::uint16_t>(read_u16(p)), static_cast<std::uint16_t>(read_u16(p.substr(2))),
             static_cast<std::uint16_t>(read_u16(p.substr(4)))};
  if (v.width == 0 || v.height == 0 || (v.scale != 100 && v.scale != 200)) return std::nullopt;
  // Limits the scaled size, rounded down, to 3840: at scale 100 a width of 3840 gives 384000 and
  // passes, while 3841 gives 384100 and fails. At 200 the largest width is 1920. The 32-bit
  // product cannot overflow.
  if (std::uint32_t{v.width} * v.scale > 384099U || std::uint32_t{v.height} * v.scale > 384099U) return std::nullopt;
  return v;
}

}  // namespace corvanta::sim::desktop
