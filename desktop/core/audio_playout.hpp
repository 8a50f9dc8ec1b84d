#pragma once
// The audio worker's playout buffer: decoded PCM blocks stamped with media
// time, the target delay that absorbs network jitter, leases that hand the
// device writer samples without consuming them, and the map from device frame
// positions back to media time that becomes the audio clock.
//
// Owned by one worker thread; never blocks and never allocates per cycle
// beyond its two bounded queues. The storage of blocks it is done with is
// kept (a bounded few) for the next blocks.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::desktop {

// Answers of the buffer's operations; the worker reports them as codes.
enum class PlayoutError : uint8_t { Invalid = 1, StaleLease = 4 };

struct PlayoutLease {
  uint64_t sequence = 0;
  uint64_t placed = 0;     // frames copied into the caller's buffer
  uint64_t requested = 0;  // frames the buffer had room for
  friend bool operator==(const PlayoutLease&, const PlayoutLease&) = default;
};

class AudioPlayout {
 public:
  static constexpr double kInitialTarget = 0.08;
  static constexpr double kMaxTarget = 0.2;
  static constexpr size_t kMapEntries = 256;
  static constexpr size_t kMaxSpareBlocks = 16;

  // Rate and channels must be positive (a broken invariant otherwise).
  AudioPlayout(uint32_t rate, size_t channels);

  Expected<void, PlayoutError> set_limits(size_t max_blocks, size_t max_bytes);
  void observe_arrival(int64_t media_time_us, double now);
  void push(std::vector<float> samples, int64_t media_time_us, double now);
  Expected<PlayoutLease, PlayoutError> fill(std::span<float> buffer);
  Expected<void, PlayoutError> commit(const PlayoutLease& lease, uint64_t frames_written,
                                      uint64_t device_position, double now);
  std::optional<double> media_time_at(double play_position);
  void underrun(double now);
  void device_reset(double now);
  void flush();

  // The lease is dropped without a commit only when it is still the stored one.
  bool drop_lease(const PlayoutLease& lease);

  // An empty block whose storage a played or dropped block left behind, so
  // the worker decodes into it instead of allocating; a new one when none is
  // kept.
  std::vector<float> take_spare_block();
  size_t spare_blocks() const { return spares_.size(); }

  uint32_t rate() const { return rate_; }
  size_t channels() const { return channels_; }
  uint64_t queued_frames() const { return queued_frames_; }
  size_t queued_blocks() const { return blocks_.size(); }
  double target_delay() const { return target_delay_; }
  bool started() const { return started_; }
  std::optional<uint64_t> last_write_end() const { return last_write_end_; }
  std::optional<double> next_media_time() const { return next_media_time_; }
  size_t map_entries() const { return position_map_.size(); }
  size_t arrival_entries() const { return history_.size(); }

 private:
  struct Block {
    std::vector<float> samples;
    size_t consumed = 0;  // samples already written to the device
    double media_time = 0;
  };
  struct MapEntry {
    uint64_t start;
    uint64_t end;
    double media_time;
  };
  struct Arrival {
    double at;
    double offset;
    double gap;
  };

  double queued_seconds() const { return static_cast<double>(queued_frames_) / rate_; }
  void drop_front_block();
  void keep_spare(std::vector<float> samples);

  uint32_t rate_;
  size_t channels_;
  std::deque<Block> blocks_;
  uint64_t queued_frames_ = 0;
  uint64_t queued_capacity_bytes_ = 0;
  size_t max_blocks_ = 256;
  uint64_t max_bytes_;
  std::optional<double> next_media_time_;
  double target_delay_ = kInitialTarget;
  bool started_ = false;
  std::optional<double> last_raise_;
  std::optional<double> last_silence_trim_;
  std::optional<PlayoutLease> lease_;
  uint64_t lease_sequence_ = 0;
  std::optional<uint64_t> last_write_end_;
  std::deque<MapEntry> position_map_;
  struct LastArrival {
    int64_t media_time;
    double at;
  };
  std::optional<LastArrival> last_arrival_;
  std::deque<Arrival> history_;
  std::vector<std::vector<float>> spares_;
};

}  // namespace corvanta::desktop
