/*
 * Decodes two kinds of audio payload, a format description and a packet of one to eight frames,
 * and answers nullopt when a length or value is out of range. Both decoders check the fixed header
 * size once, which is why the reads inside it are dereferenced directly. decode_audio_packet adds
 * no checks: it runs view_audio_packet and copies the frames found.
 */
#include "desktop/core/audio_records.hpp"

namespace corvanta::desktop {

namespace {
// The fixed fields take 4 + 1 + 4 + 1 + 4 + 2 bytes.
constexpr size_t kFormatHeader = 16;
// The fixed fields take 8 + 8 + 4 + 4 + 1 bytes, ending with the frame count.
constexpr size_t kPacketHeader = 25;
constexpr uint8_t kMaxFrames = 8;
}  // namespace

std::optional<AudioFormat> decode_audio_format(std::span<const uint8_t> payload) {
  if (payload.size() < kFormatHeader) return std::nullopt;
  WireReader in(payload);
  AudioFormat format;
  format.stream = *in.u32();
  uint8_t codec = *in.u8();
  format.sample_rate = *in.u32();
  format.channels = *in.u8();
  format.frame_samples = *in.u32();
  uint16_t extra_length = *in.u16();
  if (codec != audio_codec::Unplayable && codec != audio_codec::Opus) return std::nullopt;
  if (format.sample_rate < 8000 || format.sample_rate > 48000) return std::nullopt;
  if (format.channels != 1 && format.channels != 2) return std::nullopt;
  if (format.frame_samples < 1 || format.frame_samples > 4096) return std::nullopt;
  // With a payload of 20 bytes, extra_length may be 1 to 4; bytes after the extra data are
  // ignored.
  if (extra_length < 1 || extra_length > payload.size() - kFormatHeader) return std::nullopt;
  auto extra = *in.bytes(extra_length);
  format.extra.assign(extra.begin(), extra.end());
  format.opus = codec == audio_codec::Opus;
  return format;
}

std::optional<AudioPacketView> view_audio_packet(std::span<const uint8_t> payload) {
  if (payload.size() < kPacketHeader) return std::nullopt;
  WireReader in(payload);
  AudioPacketView packet;
  packet.sequence = *in.u64();
  packet.media_time = *in.u64();
  packet.stream_id = *in.u32();
  packet.generation = *in.u32();
  uint8_t count = *in.u8();
  if (count < 1 || count > kMaxFrames) return std::nullopt;
  uint16_t lengths[kMaxFrames];
  // All lengths come before the first frame, so they are collected here and the frames are cut out
  // in a second pass.
  for (uint8_t i = 0; i < count; ++i) {
    auto length = in.u16();
    if (!length || *length == 0) return std::nullopt;
    lengths[i] = *length;
  }
  for (uint8_t i = 0; i < count; ++i) {
    auto frame = in.bytes(lengths[i]);
    if (!frame) return std::nullopt;
    packet.frames[i] = *frame;
  }
  packet.frame_count = count;
  return packet;
}

std::optional<AudioPacket> decode_audio_packet(std::span<const uint8_t> payload) {
  auto view = view_audio_packet(payload);
  if (!view) return std::nullopt;
  AudioPacket packet{{}, view->sequence, view->media_time, view->stream_id, view->generation};
  packet.frames.reserve(view->frame_count);
  for (std::span<const uint8_t> frame : view->frame_list()) packet.frames.emplace_back(frame.begin(), frame.end());
  return packet;
}

}  // namespace corvanta::desktop
