#pragma once
// The two records of the audio connection: the audio format (kind 8) and the
// audio packet (kind 9). Pure decoders; a payload that breaks a rule yields
// nothing and the caller reports it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "desktop/core/stream_codes.hpp"
#include "desktop/core/wire_bytes.hpp"

namespace corvanta::desktop {

struct AudioFormat {
  Bytes extra;  // codec set-up bytes (the OpusHead), carried unchanged
  uint32_t stream = 0;
  uint32_t sample_rate = 0;
  uint32_t frame_samples = 0;
  bool opus = false;  // codec 2; codec 1 decodes but cannot be played
  uint8_t channels = 0;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct AudioPacket {
  std::vector<Bytes> frames;  // 1..8 codec frames
  uint64_t sequence = 0;
  uint64_t media_time = 0;  // µs of the first sample
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  friend bool operator==(const AudioPacket&, const AudioPacket&) = default;
};

// A packet read in place: its frames point into the payload, which must
// outlive the view. The audio worker plays packets this way without copying.
struct AudioPacketView {
  std::array<std::span<const uint8_t>, 8> frames;
  size_t frame_count = 0;  // 1..8
  uint64_t sequence = 0;
  uint64_t media_time = 0;
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  std::span<const std::span<const uint8_t>> frame_list() const { return std::span(frames).first(frame_count); }
};

std::optional<AudioFormat> decode_audio_format(std::span<const uint8_t> payload);
std::optional<AudioPacketView> view_audio_packet(std::span<const uint8_t> payload);
std::optional<AudioPacket> decode_audio_packet(std::span<const uint8_t> payload);

}  // namespace corvanta::desktop
