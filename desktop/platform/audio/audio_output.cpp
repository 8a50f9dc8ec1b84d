/*
 * Keeps count of the frames a device has accepted for one bound stream and turns that count into a
 * play position. A write passes the key, format and mute checks, is cut to the room left in the
 * byte budget, and advances the count by what the device took. Reading the position subtracts the
 * device's delay from the same count. The ALSA stream must be opened separately, since configuring
 * only records the format.
 */
#include "desktop/platform/audio/audio_output.hpp"

#include <algorithm>

#include "core/base/error.hpp"
#include "desktop/core/daemon_records.hpp"

namespace corvanta::viewer::audio {

AudioTimestamp elapsed_since(std::chrono::steady_clock::time_point epoch) {
  auto elapsed = std::chrono::steady_clock::now() - epoch;
  // An epoch in the future gives a zero timestamp, since the unsigned fields could not hold a
  // negative time.
  if (elapsed < std::chrono::steady_clock::duration::zero()) return {};
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return AudioTimestamp{static_cast<uint64_t>(nanos / 1'000'000'000), static_cast<uint32_t>(nanos % 1'000'000'000)};
}

void AudioOutput::configure(uint32_t rate, uint8_t channels, uint64_t max_blocks, uint64_t byte_budget) {
  configured_ = true;
  rate_ = rate;
  channels_ = channels;
  max_blocks_ = max_blocks;
  byte_budget_ = byte_budget;
  // Positions are relative to the applied format, so they restart with it.
  frames_written_ = 0;
}

void AudioOutput::unconfigure() {
  configured_ = false;
  frames_written_ = 0;
}

Expected<BlockWritten, AlsaError> output_write_block(AudioOutput& output, const AudioStreamKey& key,
                                                     std::span<const float> samples) {
  if (!output.bound_ || output.key_ != key) return std::unexpected(AlsaError::WrongStream);
  if (!output.configured_) return std::unexpected(AlsaError::NotConfigured);
  auto frames = desktop::check_pcm_block(output.rate_, output.channels_, samples);
  if (!frames) return std::unexpected(AlsaError::InvalidInput);
  // While muted, a valid block succeeds with zero frames and the position stands still.
  if (*frames == 0 || output.muted_) return BlockWritten{0, output.frames_written_};

  uint64_t queued = TRY(alsa_queued_frames(output.api_));
  uint64_t budget_frames = output.byte_budget_ / (uint64_t{output.channels_} * sizeof(float));
  // The device may hold more than the budget, for which the unsigned difference would wrap; then
  // there is no room.
  uint64_t room = budget_frames > queued ? budget_frames - queued : 0;
  uint64_t n = std::min<uint64_t>(*frames, room);
  uint64_t written = TRY(alsa_write(output.api_, samples.first(n * output.channels_), n));
  uint64_t before = output.frames_written_;
  if (written > n || __builtin_add_overflow(before, written, &output.frames_written_)) {
    // The checked addition stores its wrapped result even on overflow, so the old count is put
    // back before the stream is closed.
    output.frames_written_ = before;
    output.api_.close_stream();
    return std::unexpected(AlsaError::DeviceFailed);
  }
  return BlockWritten{written, before};
}

Expected<PlayPosition, AlsaError> output_play_position(AudioOutput& output) {
  if (!output.bound_) return std::unexpected(AlsaError::NotConfigured);
  long delay = TRY(alsa_delay(output.api_));
  PlayPosition position;
  position.frames = static_cast<double>(output.frames_written_) - static_cast<double>(delay);
  position.at = elapsed_since(output.epoch_);
  return position;
}

Expected<void, AlsaError> output_rebind(AudioOutput& output, const AudioStreamKey& key) {
  // Unbound before draining, so that if the drain fails, writes are refused and sound for the new
  // key cannot follow leftovers of the old one.
  output.bound_ = false;
  TRY(output.api_.drain());
  if (output.configured_) output.bind(key);
  return {};
}

Expected<void, AlsaError> output_set_muted(AudioOutput& output, bool muted) {
  // Drains on unmuting as well as on muting. If it fails, TRY returns and the old mute state stays
  // in force.
  if (muted != output.muted_) TRY(output.api_.drain());
  output.muted_ = muted;
  return {};
}

}  // namespace corvanta::viewer::audio
