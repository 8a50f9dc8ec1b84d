#pragma once
// Live and counted encoders built from GStreamer elements: a test picture
// through x264enc or x265enc, a test tone through opusenc, each ending in an
// appsink that this host pulls from.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/expected.hpp"
#include "sim/desktop/records.hpp"

namespace corvanta::sim::desktop {

struct EncodedBuffer {
  std::string bytes;     // video: one Annex-B access unit; audio: one Opus packet
  std::uint64_t pts_us = 0;  // from the encoder's start
};

enum class Pulled { Buffer, Timeout, End };

class Encoder {
 public:
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Waits at most `timeout_ms` for the next buffer.
  Pulled pull(int timeout_ms, EncodedBuffer& out);
  // Asks the encoder for a key frame as soon as it can.
  void force_key_frame();
  // A video encoder's rate, changed while it runs.
  void set_bitrate(std::uint32_t kbps);
  // Why the pipeline ended, when it failed.
  std::string error_text();
  // Opus: the OpusHead the encoder announced in its caps (empty until the first buffer).
  const std::string& stream_header() const { return stream_header_; }

 protected:
  Encoder() = default;
  friend Expected<std::unique_ptr<Encoder>, std::string> launch(const std::string& description);
  struct Pipeline;
  Pipeline* pipeline_ = nullptr;
  std::string stream_header_;
};

struct VideoSettings {
  Codec codec = Codec::H264;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate_kbps = 4000;
  bool live = true;                          // paced by the clock; else as fast as it encodes
  std::optional<std::uint64_t> frames;       // stop after this many
  bool constrained_baseline = false;         // H.264 only
};

struct AudioSettings {
  bool live = true;
  std::optional<std::uint64_t> packets;
};

Expected<std::unique_ptr<Encoder>, std::string> start_video_encoder(const VideoSettings& settings);
Expected<std::unique_ptr<Encoder>, std::string> start_audio_encoder(const AudioSettings& settings);

// An OpusHead for 48 kHz stereo, for an encoder that announced none.
std::string default_opus_head();

}  // namespace corvanta::sim::desktop
