#pragma once
// The ALSA output of one audio worker: the device bound to the stream it
// plays for, the applied format, and the device position (frames accepted
// since the format was applied) that the playout buffer maps to media time.

#include <chrono>
#include <cstdint>
#include <span>

#include "core/base/expected.hpp"
#include "desktop/platform/audio/alsa_pcm.hpp"

namespace corvanta::viewer::audio {

// Which stream a piece of sound belongs to: the owner's first two words, then
// the stream identity pair every audio packet carries.
struct AudioStreamKey {
  uint64_t owner_a = 0;
  uint64_t owner_b = 0;
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  friend bool operator==(const AudioStreamKey&, const AudioStreamKey&) = default;
};

// Seconds and nanoseconds since the viewer's epoch.
struct AudioTimestamp {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  double as_seconds() const { return static_cast<double>(seconds) + nanos / 1e9; }
  friend bool operator==(const AudioTimestamp&, const AudioTimestamp&) = default;
};

AudioTimestamp elapsed_since(std::chrono::steady_clock::time_point epoch);

struct BlockWritten {
  uint64_t frames = 0;
  uint64_t position_before = 0;  // device position of the first frame written
};

struct PlayPosition {
  double frames = 0;  // device position being heard now
  AudioTimestamp at;
};

class AudioOutput {
 public:
  AudioOutput(AlsaApi api, std::chrono::steady_clock::time_point epoch) : api_(std::move(api)), epoch_(epoch) {}

  AlsaApi& api() { return api_; }
  bool bound() const { return bound_; }
  bool configured() const { return configured_; }
  bool muted() const { return muted_; }
  uint64_t frames_written() const { return frames_written_; }
  std::chrono::steady_clock::time_point epoch() const { return epoch_; }

  void bind(const AudioStreamKey& key) {
    bound_ = true;
    key_ = key;
  }
  void configure(uint32_t rate, uint8_t channels, uint64_t max_blocks, uint64_t byte_budget);
  // Forgets the applied format; the device position restarts at 0.
  void unconfigure();

 private:
  friend Expected<BlockWritten, AlsaError> output_write_block(AudioOutput&, const AudioStreamKey&,
                                                              std::span<const float>);
  friend Expected<PlayPosition, AlsaError> output_play_position(AudioOutput&);
  friend Expected<void, AlsaError> output_rebind(AudioOutput&, const AudioStreamKey&);
  friend Expected<void, AlsaError> output_set_muted(AudioOutput&, bool);

  AlsaApi api_;
  std::chrono::steady_clock::time_point epoch_;
  bool bound_ = false;
  AudioStreamKey key_;
  bool configured_ = false;
  uint32_t rate_ = 0;
  uint8_t channels_ = 0;
  uint64_t max_blocks_ = 0;
  uint64_t byte_budget_ = 0;
  uint64_t frames_written_ = 0;
  bool muted_ = false;
};

// Writes as much of the block as the byte budget leaves room for in the
// device, never waiting.
Expected<BlockWritten, AlsaError> output_write_block(AudioOutput& output, const AudioStreamKey& key,
                                                     std::span<const float> samples);
Expected<PlayPosition, AlsaError> output_play_position(AudioOutput& output);
// Unbinds, discards what the device holds, and binds to `key` when configured.
Expected<void, AlsaError> output_rebind(AudioOutput& output, const AudioStreamKey& key);
Expected<void, AlsaError> output_set_muted(AudioOutput& output, bool muted);

}  // namespace corvanta::viewer::audio
