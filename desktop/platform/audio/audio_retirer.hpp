#pragma once
// "viewer-audio-retire": waits for retired audio workers to end, joins them,
// and reports whether each left the device silent.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/io_error.hpp"
#include "desktop/platform/audio/audio_workers.hpp"

namespace corvanta::viewer::audio {

inline constexpr size_t kRetireQueueCapacity = 32;
inline constexpr const char* kTeardownUnknown = "native audio teardown failed; silence unknown";

struct RetireChannel;

// The sending end; copies share the channel, which closes when the last goes.
class AudioRetireSender {
 public:
  explicit AudioRetireSender(std::shared_ptr<RetireChannel> channel);
  AudioRetireSender(const AudioRetireSender& other);
  AudioRetireSender(AudioRetireSender&& other) noexcept = default;
  AudioRetireSender& operator=(const AudioRetireSender&) = delete;
  AudioRetireSender& operator=(AudioRetireSender&&) = delete;
  ~AudioRetireSender();

  // Waits while 32 handles are queued; hands the worker back when the
  // retirement thread is gone.
  Expected<void, AudioWorkerHandle> send(AudioWorkerHandle handle);

 private:
  std::shared_ptr<RetireChannel> channel_;
};

class AudioRetirer {
 public:
  AudioRetirer(NamedThread thread, std::shared_ptr<std::optional<IoError>> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  AudioRetirer(AudioRetirer&&) noexcept = default;
  ~AudioRetirer() {
    // Not joined: it ends once its senders are gone and the queue is worked
    // off, which may take the sound device's own time.
    thread_.detach();
  }
  // Waits until every sender is gone and the queue is worked off; the last
  // error met, or nothing.
  std::optional<IoError> join();

 private:
  NamedThread thread_;
  std::shared_ptr<std::optional<IoError>> result_;
};

// The retirement loop over one channel; the last error met.
std::optional<IoError> run_audio_retirer(RetireChannel& channel);

IoResult<std::pair<AudioRetireSender, AudioRetirer>> spawn_audio_retirer();

}  // namespace corvanta::viewer::audio
