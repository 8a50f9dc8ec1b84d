#pragma once
// The records the daemon sends on a granted desktop connection, decoded into
// values. The decoder never reads past a payload and allocates only what the
// payload describes (at most 16 displays with names of at most 64 bytes).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "desktop/core/stream_codes.hpp"
#include "desktop/core/wire_bytes.hpp"

namespace corvanta::desktop {

struct DisplayEntry {
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float scale = 1.0f;
  bool primary = false;
  std::string name;
  friend bool operator==(const DisplayEntry&, const DisplayEntry&) = default;
};

// Extension tag 1: what input the host takes, carried for the engine; the four
// booleans are bits 0..3 of the optional last byte.
struct InputCapabilities {
  uint8_t a = 0;
  uint16_t b = 0;
  uint8_t c = 0;
  uint8_t d = 0;
  uint8_t e = 0;
  std::array<bool, 4> bits{};
  friend bool operator==(const InputCapabilities&, const InputCapabilities&) = default;
};

namespace daemon_record {
struct StreamDescription {
  uint16_t version = 0;
  uint8_t flags = 0;  // bit 7 (the reserved-field marker) cleared
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  std::vector<DisplayEntry> displays;
  std::optional<InputCapabilities> input_capabilities;
  bool tag2 = false;  // bit 0 of extension tag 2
  friend bool operator==(const StreamDescription&, const StreamDescription&) = default;
};
struct VideoFormat {
  uint32_t stream_id = 0;
  uint8_t codec = 0;  // 1 H.264, 2 H.265
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes vps;
  Bytes sps;
  Bytes pps;
  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};
struct VideoFrame {
  uint64_t sequence = 0;
  uint64_t timestamp = 0;
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  uint8_t key_frame = 0;
  Bytes data;
  friend bool operator==(const VideoFrame&, const VideoFrame&) = default;
};
struct GenerationChange {
  uint32_t generation = 0;
  uint8_t code = 0;  // 0..6
  friend bool operator==(const GenerationChange&, const GenerationChange&) = default;
};
struct SessionEnd {
  uint16_t reason = 0;  // 0..14
  uint8_t byte = 0;
  uint16_t detail = 0;
  friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};
// Kinds 4, 5 and 8..14: known, but not interpreted by this decoder.
struct PassThrough {
  uint8_t kind = 0;
  friend bool operator==(const PassThrough&, const PassThrough&) = default;
};
// Kinds 0 and 15.
struct UnknownKind {
  uint8_t kind = 0;
  friend bool operator==(const UnknownKind&, const UnknownKind&) = default;
};
}  // namespace daemon_record

using DaemonRecord =
    std::variant<daemon_record::StreamDescription, daemon_record::VideoFormat, daemon_record::VideoFrame,
                 daemon_record::GenerationChange, daemon_record::SessionEnd, daemon_record::PassThrough,
                 daemon_record::UnknownKind>;

// Nothing when the payload breaks a rule of its kind or the kind is above 15.
std::optional<DaemonRecord> decode_daemon_record(uint8_t kind, std::span<const uint8_t> payload);

// The wanted display when listed, else the first primary one, else the first.
std::optional<uint32_t> choose_display(std::optional<uint32_t> wanted, std::span<const DisplayEntry> displays);

// `raw` holds the reason in its low 16 bits and the detail in its high 16 bits.
bool session_end_has_detail(uint32_t raw);

// Sets `flag` when the record is a 5-byte session end whose detail high byte is 1..6.
void note_session_end_detail(bool& flag, uint8_t kind, std::span<const uint8_t> payload);

struct InvalidAudioFormat {
  friend bool operator==(const InvalidAudioFormat&, const InvalidAudioFormat&) = default;
};

Expected<std::pair<uint32_t, uint8_t>, InvalidAudioFormat> check_audio_format(uint32_t rate, uint8_t channels);

// Whether no sample is infinite or NaN. Looks at every sample without
// stopping early, so it runs as one vector loop over a block.
bool all_samples_finite(std::span<const float> samples);

// Frames in a block of interleaved samples.
Expected<size_t, InvalidAudioFormat> check_pcm_block(uint32_t rate, uint8_t channels,
                                                     std::span<const float> samples);

}  // namespace corvanta::desktop
