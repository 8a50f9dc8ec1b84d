#pragma once
// What the media thread shares with the rest of the viewer: its limits, one
// entry per viewed host (records waiting to be decoded, the frame ready for
// the screen, acknowledgements of resets, health), and the operations the
// GTK thread and the engine perform on them. Every change the worker must
// notice bumps the change counter and wakes it.
//
// Lock order: a transport's state lock before this state's mutex. Frame
// sinks and the notifier are always called with no lock held.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "desktop/core/host_key.hpp"
#include "desktop/core/stream_codes.hpp"
#include "desktop/platform/decoder/decoded_frame.hpp"
#include "desktop/platform/decoder/frame_budget.hpp"
#include "desktop/platform/decoder/video_stream_stamp.hpp"

namespace corvanta::viewer {

struct MediaWorkerLimits {
  DecoderLimits decoder = kViewerDecoderLimits;
  uint64_t max_sessions = 8;
  uint64_t max_queued_records = 32;
  uint64_t max_queued_record_bytes = 33554432;
};

struct MediaWorkerError {
  std::string message;
  friend bool operator==(const MediaWorkerError&, const MediaWorkerError&) = default;
};

inline constexpr char kInvalidMediaLimits[] = "invalid media worker limits";
inline constexpr char kMediaNotShutDown[] = "media worker has not shut down";
inline constexpr char kMediaPanicked[] = "media worker panicked";

Expected<void, MediaWorkerError> check_media_limits(const MediaWorkerLimits& limits);

// The session an entry serves; tokens compare by identity.
struct MediaBinding {
  std::shared_ptr<const void> token;
  uint64_t generation = 0;
  friend bool operator==(const MediaBinding& a, const MediaBinding& b) {
    return a.token.get() == b.token.get() && a.generation == b.generation;
  }
};

using FrameSinkRef = std::shared_ptr<const std::function<void()>>;

// An audio clock sample; `wall_nanos` −1 means none (re-anchor on now), −2
// that the worker took it.
struct ClockSample {
  uint64_t media_time_us = 0;
  uint64_t wall_seconds = 0;
  int32_t wall_nanos = -1;
};
inline constexpr int32_t kNoClockSample = -1;
inline constexpr int32_t kClockSampleTaken = -2;

struct MediaRecordEvent {
  HostKey host;
  MediaBinding binding;
  uint8_t kind = 0;
  std::vector<uint8_t> data;
};

struct PresentedFrame {
  VideoStreamStamp stamp;
  uint64_t sequence = 0;
  friend bool operator==(const PresentedFrame&, const PresentedFrame&) = default;
};

struct MediaStatus {
  std::optional<PresentedFrame> last_presented;
  uint64_t presented = 0;
  uint64_t dropped = 0;
  std::optional<uint64_t> reset_acknowledged;
  uint64_t queued_records = 0;
  uint64_t refused_records = 0;
  uint64_t queued_bytes = 0;
  bool priority_marker_requested = false;
  bool reset_pending = false;
  uint8_t error = kDecoderHealthy;
};

class MediaShared;

// A published frame waiting for the presenter; dropping it without a commit
// counts it as dropped and lets the worker feed the host again.
class ReadyFrame {
 public:
  ReadyFrame(ReadyFrame&&) noexcept = default;
  ReadyFrame& operator=(ReadyFrame&&) noexcept;
  ~ReadyFrame();

  DecodedFrame frame;
  std::shared_ptr<FrameBudget> budget;
  VideoStreamStamp stamp;
  uint64_t sequence = 0;
  uint64_t timestamp = 0;
  uint64_t ticket = 0;
  HostKey host;
  MediaBinding binding;
  uint64_t reset_generation = 0;

 private:
  friend class MediaShared;
  ReadyFrame() = default;
  void release();
  std::shared_ptr<MediaShared> shared_;
};

struct MediaEntry {
  uint8_t frame_state = desktop::frame_state::Empty;
  uint64_t ticket = 0;
  std::optional<VideoStreamStamp> configured;
  std::optional<PresentedFrame> last_presented;
  uint64_t presented = 0;
  uint64_t dropped = 0;
  std::optional<uint64_t> reset_acknowledged;
  std::deque<MediaRecordEvent> records;
  uint64_t queued_bytes = 0;
  uint64_t refused_records = 0;
  std::optional<ReadyFrame> ready;
  Clock::Duration clock_time{};
  ClockSample clock_sample;
  MediaBinding binding;
  uint64_t reset_generation = 0;
  uint64_t published = 0;
  FrameSinkRef sink;
  uint32_t stream_generation = 0;
  bool suspended = false;
  bool marker_requested = false;
  uint8_t reset_reason = 1;
  uint8_t error = kDecoderHealthy;
  // While failed: the stream generation that failed; only a newer one may
  // bring the entry back. Each recovery is counted so the worker starts the
  // stream afresh rather than going on with the one that failed.
  uint32_t failed_generation = 0;
  uint64_t recoveries = 0;
};

class MediaShared : public std::enable_shared_from_this<MediaShared> {
 public:
  // Limits must have passed `check_media_limits`.
  static std::shared_ptr<MediaShared> create(const MediaWorkerLimits& limits, Clock::Instant start,
                                             const Clock& clock = SystemClock::instance());

  const MediaWorkerLimits& limits() const { return limits_; }
  Clock::Duration elapsed() const { return clock_.now() - start_; }

  // GTK and engine side.
  void stop();
  bool register_media_binding(const HostKey& host, const MediaBinding& binding);
  std::optional<MediaRecordEvent> submit_media_record(MediaRecordEvent event);
  void reset_media_stream(const HostKey& host, const MediaBinding& binding, uint32_t reason);
  void forget_media_binding(const HostKey& host, const MediaBinding& binding);
  bool set_clock_sample(const HostKey& host, const MediaBinding& binding, const ClockSample& sample);
  std::optional<ReadyFrame> take_ready_frame(const HostKey& host);
  std::optional<MediaStatus> media_status(const HostKey& host, const std::optional<MediaBinding>& binding = {});
  // `generation` is the stream generation that failed; empty: the one the
  // host last announced.
  void report_media_failure(const HostKey& host, const MediaBinding& binding, uint64_t reset_generation,
                            uint8_t code, std::optional<uint32_t> generation = std::nullopt);
  // The presenter's commit: only while the entry still waits for exactly
  // this frame, is healthy, and `accept` (called under the lock, must not
  // call out) agrees. Then the frame counts as presented and no longer as
  // out; its drop changes nothing.
  bool commit_ready_frame(ReadyFrame& frame, const std::function<bool()>& accept = {});
  void install_frame_notifier(FrameSinkRef notifier);
  FrameSinkRef frame_notifier() const;

  // Media thread side.
  struct PublishTarget {
    HostKey host;
    MediaBinding binding;
    uint64_t reset_generation = 0;
    std::shared_ptr<FrameBudget> budget;
    std::shared_ptr<TextureSlot> slot;
  };
  uint8_t publish_frame(const PublishTarget& target, DecodedFrame frame);
  // `generation` empty accepts any reset generation.
  void acknowledge_reset(const HostKey& host, const MediaBinding& binding, std::optional<uint64_t> generation);
  void request_priority_marker(const HostKey& host, const MediaBinding& binding, uint64_t reset_generation);
  void fail_close();
  void worker_exited();

  // Runs `fn` on the locked state; for the worker's short copy-in and
  // copy-out steps and the presenter's commit. `fn` must not call out.
  template <typename Fn>
  auto with_state(Fn&& fn) {
    std::unique_lock lock(mutex_);
    return fn(state_, lock);
  }
  void wake() { changed_.notify_all(); }
  std::condition_variable& change_signal() { return changed_; }

  struct State {
    uint64_t change_counter = 0;
    std::map<HostKey, MediaEntry> entries;
    bool stop_requested = false;
    bool exited = false;
    bool failed = false;
    bool closed() const { return stop_requested || exited || failed; }
  };

  // Frames dropped by the reset go to `discarded`, to be freed unlocked.
  void reset_entry(MediaEntry& entry, std::vector<ReadyFrame>& discarded);

 private:
  friend class ReadyFrame;
  MediaShared(const MediaWorkerLimits& limits, Clock::Instant start, const Clock& clock)
      : limits_(limits), start_(start), clock_(clock) {}
  void release_published_frame(const ReadyFrame& frame);
  MediaEntry* bound_entry(const HostKey& host, const MediaBinding& binding);
  bool recovers(MediaEntry& entry, uint8_t kind, std::optional<uint32_t> announced);

  const MediaWorkerLimits limits_;
  const Clock::Instant start_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_;
  mutable std::mutex notifier_mutex_;
  FrameSinkRef notifier_;
};

}  // namespace corvanta::viewer
