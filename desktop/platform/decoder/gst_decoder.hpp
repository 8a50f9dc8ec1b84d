#pragma once
// Decodes one viewer session's H.264 or H.265 access units into BGRA frames
// charged to the session's frame budget. It owns at most one pipeline, runs
// on the media thread and polls the pipeline's sink; GStreamer's streaming
// threads never call into it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/sync.hpp"
#include "desktop/platform/decoder/decoded_frame.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"
#include "desktop/platform/decoder/frame_budget.hpp"
#include "desktop/platform/decoder/pixel_pool.hpp"
#include "desktop/platform/decoder/video_stream_stamp.hpp"

namespace corvanta::viewer {

struct GstApi;
struct DecodePipeline;

enum class PushResult : uint8_t {
  Accepted = 0,
  Busy = 1,       // offer the same frame again later
  Discarded = 2,  // drop every queued frame and wait for a key frame
};

struct PullError {
  VideoStreamStamp stamp;
  DecoderError code = DecoderError::DecodeFailed;
};

// Rebuilds after bus errors: at most two in one 10-second window.
struct RestartLimiter {
  std::optional<Clock::Instant> window_start;
  uint8_t count = 0;

  bool allow(Clock::Instant now);
};

class GstDecoder {
 public:
  // `Unsupported` unless GStreamer is ready. Without a budget, each
  // configuration makes its own from its limits.
  static Expected<std::unique_ptr<GstDecoder>, DecoderError> create(
      std::shared_ptr<FrameBudget> budget, const Clock& clock = SystemClock::instance());
  GstDecoder(std::shared_ptr<const GstApi> api, std::shared_ptr<FrameBudget> budget, const Clock& clock);
  ~GstDecoder();
  GstDecoder(const GstDecoder&) = delete;
  GstDecoder& operator=(const GstDecoder&) = delete;

  // Replaces any pipeline with one built for the format.
  Expected<void, DecoderError> configure(const VideoFormatRecord& format, const VideoStreamStamp& stamp,
                                         const DecoderLimits& limits);
  Expected<PushResult, DecoderError> push(const EncodedFrame& frame, const VideoStreamStamp& expected);
  // A frame, nothing yet, or the error that ended the pipeline.
  Expected<std::optional<DecodedFrame>, PullError> pull(Clock::Duration timeout);
  // Tears the pipeline down; `InvalidData` when it belonged to another stream
  // state, `DeviceLost` when it would not stop.
  Expected<void, DecoderError> reset(const void* identity);
  // From now on configure, push and pull answer `Cancelled` or nothing.
  void close();

  // Set after the pipeline was rebuilt following a bus error.
  const std::shared_ptr<std::atomic<bool>>& restart_flag() const { return restart_flag_; }
  const std::shared_ptr<FrameBudget>& budget() const { return budget_; }

 private:
  friend struct GstDecoderTestAccess;
  using Slot = std::unique_ptr<DecodePipeline>;

  enum class Pass : uint8_t { Frame, Held, Retry, Nothing };
  struct PassResult;
  PassResult process_sample(DecodePipeline& pipeline, bool fresh);
  Expected<std::optional<DecodedFrame>, PullError> fail_pull(Slot& slot, DecoderError code);
  void signal();
  uint64_t signal_count();
  void wait_for_signal(uint64_t seen, Clock::Duration limit);

  std::shared_ptr<const GstApi> api_;
  std::shared_ptr<FrameBudget> budget_;
  const Clock& clock_;
  std::shared_ptr<std::atomic<bool>> restart_flag_ = std::make_shared<std::atomic<bool>>(false);
  Mutex<Slot> state_;
  Mutex<RestartLimiter> limiter_;
  std::atomic<bool> closed_{false};
  // Where decoded frames are copied to; outlives the decoder while frames do.
  std::shared_ptr<PixelPool> pixels_ = PixelPool::create();

  // Wakes a waiting pull when configure, reset or close changed the state.
  std::mutex signal_mutex_;
  std::condition_variable signal_cv_;
  uint64_t signals_ = 0;
};

}  // namespace corvanta::viewer
