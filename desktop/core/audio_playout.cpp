/*
 * Queues decoded samples, lends them to a device writer and remembers which media time each
 * written device frame carries. observe_arrival only tunes target_delay_, while push queues a
 * block or recycles its storage. fill copies from the front of the queue and leaves one lease
 * outstanding; commit with that lease removes the frames written and records them in
 * position_map_, which media_time_at reads. The first commit with frames sets started_, and
 * underrun or flush clears it, which makes fill wait for the target delay again.
 */
#include "desktop/core/audio_playout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "desktop/core/daemon_records.hpp"

namespace corvanta::desktop {

namespace {

constexpr double kSilenceLevel = 1e-6;
constexpr double kSilenceTrimPause = 1.0;
constexpr double kSilenceHeadroom = 0.04;
constexpr double kMinTarget = 0.04;
constexpr double kTargetStep = 0.02;
constexpr double kCalmSpread = 0.02;
constexpr double kMaxGap = 0.04;
constexpr double kHistorySeconds = 2.1;
constexpr size_t kHistoryEntries = 255;
constexpr double kRaiseHold = 3.0;
constexpr double kCalmWhenStarted = 2.0;
constexpr double kCalmWhenWaiting = 0.02;
// Keeps rounding in the division from delaying the start: a queue of exactly the target length is
// long enough.
constexpr double kTargetSlack = 1e-9;

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

// Counts capacity rather than size, because that is the memory a block holds on to. push adds this
// amount and drop_front_block subtracts it again, so the vector of a queued block must not be
// reallocated in between.
uint64_t capacity_bytes(const std::vector<float>& samples) { return saturating_mul(samples.capacity(), sizeof(float)); }

}  // namespace

AudioPlayout::AudioPlayout(uint32_t rate, size_t channels)
    : rate_(rate), channels_(channels), max_bytes_(saturating_mul(saturating_mul(rate / 3, channels), 4)) {
  if (rate == 0 || channels == 0) {
    std::fputs("assertion failed: rate > 0 && channels > 0\n", stderr);
    std::abort();
  }
  spares_.reserve(kMaxSpareBlocks);
}

Expected<void, PlayoutError> AudioPlayout::set_limits(size_t max_blocks, size_t max_bytes) {
  if (max_blocks == 0 || max_bytes == 0 || blocks_.size() > max_blocks || lease_ ||
      queued_capacity_bytes_ > max_bytes) {
    return std::unexpected(PlayoutError::Invalid);
  }
  max_blocks_ = max_blocks;
  max_bytes_ = max_bytes;
  return {};
}

void AudioPlayout::observe_arrival(int64_t media_time_us, double now) {
  if (!std::isfinite(now) || media_time_us < 0) return;
  double gap = 0;
  if (last_arrival_) {
    if (media_time_us == last_arrival_->media_time || now < last_arrival_->at) return;
    // The sender restarted its timeline: old offsets say nothing about the new one.
    if (media_time_us < last_arrival_->media_time) history_.clear();
    double advance = static_cast<double>(media_time_us - last_arrival_->media_time) / 1e6;
    gap = std::clamp(advance, 0.0, kMaxGap);
  }
  last_arrival_ = LastArrival{media_time_us, now};
  while (history_.size() > kHistoryEntries || (!history_.empty() && now - history_.front().at > kHistorySeconds)) {
    history_.pop_front();
  }
  history_.push_back(Arrival{now, now - static_cast<double>(media_time_us) / 1e6, gap});

  // The push above guarantees an entry, so front() is valid even when a restarted timeline has
  // just cleared the history.
  double smallest = history_.front().offset;
  double largest = smallest;
  double largest_gap = 0;
  for (const Arrival& entry : history_) {
    smallest = std::min(smallest, entry.offset);
    largest = std::max(largest, entry.offset);
    largest_gap = std::max(largest_gap, entry.gap);
  }
  double spread = largest - smallest;
  // Rounds up to whole steps: a spread of 0.05 and a gap of 0.02 give 0.09 / 0.02 = 4.5, so five
  // steps, or 0.1 s.
  double candidate =
      spread <= kCalmSpread ? kMinTarget : std::ceil((spread + largest_gap + kTargetStep) / kTargetStep) * kTargetStep;
  candidate = std::clamp(candidate, kMinTarget, kMaxTarget);

  // A raise applies at once, while a fall has to pass the checks below. An equal candidate renews
  // last_raise_ too, which holds the target for another kRaiseHold seconds.
  if (candidate >= target_delay_) {
    target_delay_ = candidate;
    last_raise_ = now;
    return;
  }
  double calm = started_ ? kCalmWhenStarted : kCalmWhenWaiting;
  bool long_history = history_.size() > 2 && now - history_.front().at >= calm;
  bool no_recent_raise = !last_raise_ || now - *last_raise_ >= kRaiseHold;
  if (long_history && no_recent_raise) target_delay_ = candidate;
}

void AudioPlayout::push(std::vector<float> samples, int64_t media_time_us, double now) {
  if (media_time_us < 0 || samples.empty() || samples.size() % channels_ != 0 ||
      !all_samples_finite(samples)) {
    return keep_spare(std::move(samples));
  }
  uint64_t frames = samples.size() / channels_;

  // With plenty queued, a silent block is the cheapest way to catch up on delay.
  bool trim_allowed = !last_silence_trim_ || now - *last_silence_trim_ >= kSilenceTrimPause;
  if (queued_seconds() > target_delay_ + kSilenceHeadroom && trim_allowed &&
      std::all_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) <= kSilenceLevel; })) {
    last_silence_trim_ = now;
    // The dropped block leaves a hole in media time, so the next accepted block must start from
    // its own stamp. Continuing the old count would label it too early.
    next_media_time_.reset();
    return keep_spare(std::move(samples));
  }

  uint64_t bytes = capacity_bytes(samples);
  // Whatever set_limits allowed, the queue holds at most a third of a second, 16000 frames at a
  // rate of 48000.
  if (frames > saturating_sub(rate_ / 3, queued_frames_) || blocks_.size() >= max_blocks_ ||
      bytes > saturating_sub(max_bytes_, queued_capacity_bytes_)) {
    next_media_time_.reset();
    return keep_spare(std::move(samples));
  }

  queued_frames_ += frames;
  queued_capacity_bytes_ += bytes;
  // Within an unbroken run the stamp passed in is ignored and time advances by frames: 960 frames
  // at 48000 add 20000 microseconds.
  double media_time = next_media_time_.value_or(static_cast<double>(media_time_us));
  next_media_time_ = media_time + static_cast<double>(frames) / rate_ * 1e6;
  blocks_.push_back(Block{std::move(samples), 0, media_time});
}

// Only one lease can be outstanding. The blocks stay queued and push appends at the back, so the
// frames copied here are still at the front when commit removes them.
Expected<PlayoutLease, PlayoutError> AudioPlayout::fill(std::span<float> buffer) {
  if (lease_ || buffer.size() % channels_ != 0) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    return std::unexpected(PlayoutError::Invalid);
  }
  uint64_t requested = buffer.size() / channels_;
  // The target delay holds playback back only until a commit has started it; after that a shorter
  // queue is still played out.
  bool prebuffering = !started_ && queued_seconds() + kTargetSlack < target_delay_;
  size_t offset = 0;
  if (!prebuffering) {
    for (const Block& block : blocks_) {
      if (offset == buffer.size()) break;
      size_t available = block.samples.size() - block.consumed;
      size_t take = std::min(available, buffer.size() - offset);
      std::memcpy(buffer.data() + offset, block.samples.data() + block.consumed, take * sizeof(float));
      offset += take;
    }
  }
  // Zeroing only what no sample was copied into leaves the buffer as if it
  // had been cleared first.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(offset), buffer.end(), 0.0f);
  uint64_t placed = offset / channels_;
  if (lease_sequence_ == std::numeric_limits<uint64_t>::max()) return std::unexpected(PlayoutError::StaleLease);
  ++lease_sequence_;
  lease_ = PlayoutLease{lease_sequence_, placed, requested};
  return *lease_;
}

bool AudioPlayout::drop_lease(const PlayoutLease& lease) {
  if (!lease_ || *lease_ != lease) return false;
  lease_.reset();
  return true;
}

void AudioPlayout::drop_front_block() {
  // The bytes must be subtracted before the move below takes away the storage whose capacity is
  // counted.
  queued_capacity_bytes_ -= capacity_bytes(blocks_.front().samples);
  keep_spare(std::move(blocks_.front().samples));
  blocks_.pop_front();
}

void AudioPlayout::keep_spare(std::vector<float> samples) {
  if (samples.capacity() == 0 || spares_.size() >= kMaxSpareBlocks) return;
  samples.clear();
  spares_.push_back(std::move(samples));
}

std::vector<float> AudioPlayout::take_spare_block() {
  if (spares_.empty()) return {};
  std::vector<float> block = std::move(spares_.back());
  spares_.pop_back();
  return block;
}

Expected<void, PlayoutError> AudioPlayout::commit(const PlayoutLease& lease, uint64_t frames_written,
                                                  uint64_t device_position, double now) {
  if (!lease_ || *lease_ != lease) return std::unexpected(PlayoutError::StaleLease);
  uint64_t end;
  // Refusing here leaves the lease outstanding, so the caller can commit again with valid
  // arguments or call drop_lease.
  if (frames_written > lease.placed || !std::isfinite(now) ||
      __builtin_add_overflow(device_position, frames_written, &end)) {
    return std::unexpected(PlayoutError::Invalid);
  }
  if (frames_written == 0) {
    lease_.reset();
    return {};
  }
  // Positions may jump ahead but not back, because media_time_at relies on the entries of
  // position_map_ being in ascending order. The lease survives this refusal as well.
  if (last_write_end_ && device_position < *last_write_end_) return std::unexpected(PlayoutError::Invalid);
  lease_.reset();
  started_ = true;
  last_write_end_ = end;

  uint64_t consumed = 0;
  while (consumed < frames_written) {
    if (blocks_.empty()) return std::unexpected(PlayoutError::Invalid);
    Block& block = blocks_.front();
    uint64_t left = (block.samples.size() - block.consumed) / channels_;
    uint64_t piece = std::min(left, frames_written - consumed);
    // consumed counts samples over all channels, so it is divided by channels_ to get frames
    // before it becomes time.
    double media_time = block.media_time + static_cast<double>(block.consumed / channels_) / rate_ * 1e6;
    uint64_t start = device_position + consumed;
    position_map_.push_back(MapEntry{start, start + piece, media_time});
    if (position_map_.size() > kMapEntries) position_map_.pop_front();
    block.consumed += piece * channels_;
    queued_frames_ -= piece;
    consumed += piece;
    if (block.consumed == block.samples.size()) drop_front_block();
  }
  return {};
}

std::optional<double> AudioPlayout::media_time_at(double play_position) {
  if (!std::isfinite(play_position) || play_position < 0) return std::nullopt;
  // Entries that the play position has passed are discarded, so callers need to ask with
  // non-decreasing positions; a lookup further back finds nothing.
  while (!position_map_.empty() && static_cast<double>(position_map_.front().end) <= play_position) {
    position_map_.pop_front();
  }
  if (position_map_.empty()) return std::nullopt;
  const MapEntry& entry = position_map_.front();
  double start = static_cast<double>(entry.start);
  if (play_position < start) return std::nullopt;
  return entry.media_time + (play_position - start) / rate_ * 1e6;
}

void AudioPlayout::underrun(double now) {
  // Repeated calls do nothing until a commit starts playback again, so one dropout raises the
  // target once: from 0.08 to 0.16, and at the next one to the cap of 0.2.
  if (!started_) return;
  started_ = false;
  target_delay_ = std::min(kMaxTarget, std::max(kInitialTarget, 2 * target_delay_));
  last_raise_ = now;
}

// Clears what was tied to the old device positions; otherwise commit would refuse a device that
// counts from 0 again. The queued blocks stay.
void AudioPlayout::device_reset(double now) {
  position_map_.clear();
  last_write_end_.reset();
  underrun(now);
}

// The target delay and the arrival history are kept, so playback after a flush starts with the
// jitter already measured.
void AudioPlayout::flush() {
  lease_.reset();
  for (Block& block : blocks_) keep_spare(std::move(block.samples));
  blocks_.clear();
  queued_frames_ = 0;
  queued_capacity_bytes_ = 0;
  next_media_time_.reset();
  position_map_.clear();
  last_write_end_.reset();
  started_ = false;
}

}  // namespace corvanta::desktop
