/*
 * Builds the byte payloads that tests hand to audio workers, field by field in wire order. Frames
 * from opus_tone_frames go into audio_packet_payload, and the defaults of the format payload match
 * the rate and channels of those frames.
 */
#pragma once
// Test support: audio format and packet payloads, with Opus frames from
// libopus' own encoder.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/core/testing/payload.hpp"
#include "desktop/platform/audio/opus_codec.hpp"

namespace corvanta::viewer::audio::testing {

inline desktop::Bytes audio_format_payload(uint32_t stream, uint8_t codec = 2, uint32_t rate = 48000,
                                           uint8_t channels = 2) {
  // The 19 is the length of the header that follows: the 8 letters of OpusHead and 11 zero bytes.
  return desktop::testing::Payload{}
      .u32(stream)
      .u8(codec)
      .u32(rate)
      .u8(channels)
      .u32(960)
      .u16(19)
      .text("OpusHead")
      .zeros(11)
      .bytes;
}

inline desktop::Bytes audio_packet_payload(uint64_t sequence, uint64_t media_time, uint32_t stream,
                                           uint32_t generation, const std::vector<uint8_t>& frame) {
  desktop::testing::Payload payload;
  // The frame's length travels in 16 bits, so a frame must stay below 65536 bytes; the tone frames
  // have at most 4000.
  payload.u64(sequence).u64(media_time).u32(stream).u32(generation).u8(1).u16(static_cast<uint16_t>(frame.size()));
  payload.bytes.insert(payload.bytes.end(), frame.begin(), frame.end());
  return payload.bytes;
}

// 20 ms frames of a stereo tone at 48 kHz, one per entry.
inline std::vector<std::vector<uint8_t>> opus_tone_frames(const OpusApi& api, size_t count) {
  constexpr int kApplicationAudio = 2049;
  int error = 0;
  OpusEncoderHandle* encoder = api.encoder_create(48000, 2, kApplicationAudio, &error);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<float> pcm(2 * 960);
  // If the encoder could not be created, the result is empty, so callers check the size or index
  // with care.
  for (size_t n = 0; n < count && encoder; ++n) {
    // The phase runs on from frame to frame (frame 1 starts at sample 960), so the tone has no
    // jumps.
    for (size_t i = 0; i < 960; ++i) pcm[2 * i] = pcm[2 * i + 1] = 0.3f * std::sin(float(n * 960 + i) * 0.06f);
    std::vector<uint8_t> frame(4000);
    int32_t length = api.encode_float(encoder, pcm.data(), 960, frame.data(), static_cast<int32_t>(frame.size()));
    // A failed encode leaves an empty frame in place, which keeps the number of entries equal to
    // `count`.
    frame.resize(length > 0 ? static_cast<size_t>(length) : 0);
    frames.push_back(std::move(frame));
  }
  if (encoder) api.encoder_destroy(encoder);
  return frames;
}

}  // namespace corvanta::viewer::audio::testing
