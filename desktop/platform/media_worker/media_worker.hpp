#pragma once
// The media thread "viewer-media": decodes the video of every viewed host,
// holds each frame until the audio clock says it is due, and leaves at most
// one ready frame per host in the shared state for the presenter. It never
// blocks on GStreamer and never holds the shared state's mutex while it
// decodes.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/expected.hpp"
#include "core/base/named_thread.hpp"
#include "desktop/platform/media_worker/media_shared.hpp"
#include "desktop/platform/media_worker/video_stream_state.hpp"

namespace corvanta::viewer {

// Makes a session's decoder; `Unsupported` when no decoder can be used.
using DecoderFactory =
    std::function<Expected<std::unique_ptr<StreamDecoder>, DecoderError>(const std::shared_ptr<FrameBudget>&)>;
DecoderFactory gst_decoder_factory();

class MediaWorker {
 public:
  static Expected<MediaWorker, MediaWorkerError> start(const MediaWorkerLimits& limits, Clock::Instant start,
                                                       DecoderFactory factory = gst_decoder_factory(),
                                                       const Clock& clock = SystemClock::instance());

  const std::shared_ptr<MediaShared>& shared() const { return shared_; }
  void stop() const { shared_->stop(); }
  // Fails at once unless stop was requested; otherwise waits for the thread.
  Expected<void, MediaWorkerError> join() const;

 private:
  struct Thread {
    std::mutex mutex;
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> panicked = std::make_shared<std::atomic<bool>>(false);
    // A worker nobody joins (the engine was dropped without stopping it)
    // runs on by itself until its streams end.
    ~Thread() { thread.detach(); }
  };
  MediaWorker(std::shared_ptr<MediaShared> shared, std::shared_ptr<Thread> thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}

  std::shared_ptr<MediaShared> shared_;
  std::shared_ptr<Thread> thread_;
};

// The worker's passes until stop is requested, then the shutdown of every
// stream. Exposed for the thread body and for tests that drive it directly.
void media_worker_loop(MediaShared& shared, const DecoderFactory& factory);

}  // namespace corvanta::viewer
