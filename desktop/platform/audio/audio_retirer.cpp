/*
 * Takes over ending audio workers so that whoever retires one need not wait for its device.
 * Senders push handles into a bounded queue; the retirement thread takes them one at a time, joins
 * the worker and looks at its final status. The loop ends when the last sender is gone and the
 * queue is empty, and the thread then marks the receiver as gone so that blocked senders get their
 * handles back.
 */
#include "desktop/platform/audio/audio_retirer.hpp"

#include <cerrno>
#include <chrono>

namespace corvanta::viewer::audio {

// The mutex guards the other fields. One condition variable serves both a receiver waiting for
// work and senders waiting for room, hence notify_all throughout.
struct RetireChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AudioWorkerHandle> queue;
  size_t senders = 0;
  bool receiver_gone = false;
};

namespace {

using Lock = std::unique_lock<std::mutex>;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

std::optional<AudioWorkerHandle> receive(RetireChannel& channel) {
  Lock lock(channel.mutex);
  channel.changed.wait(lock, [&] { return !channel.queue.empty() || channel.senders == 0; });
  // An empty queue after the wait means that no sender is left. Handles still queued are delivered
  // first.
  if (channel.queue.empty()) return std::nullopt;
  std::optional<AudioWorkerHandle> handle(std::move(channel.queue.front()));
  channel.queue.pop_front();
  channel.changed.notify_all();
  return handle;
}

std::optional<IoError> retire(AudioWorkerHandle& handle) {
  // The thread may still be confirming silence; nothing here holds a lock meanwhile.
  while (!handle.thread_finished()) std::this_thread::sleep_for(kPollInterval);
  if (handle.join()) abandon_audio_worker(*handle.state());
  // Read after the join, when the worker's thread can no longer change its status.
  if (audio_worker_snapshot(handle).status.kind == kStatusClearFailed) return IoError::other(kTeardownUnknown);
  return std::nullopt;
}

}  // namespace

AudioRetireSender::AudioRetireSender(std::shared_ptr<RetireChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  channel_->senders += 1;
}

// Delegates so that the copy is counted as a sender of its own.
AudioRetireSender::AudioRetireSender(const AudioRetireSender& other) : AudioRetireSender(other.channel_) {}

AudioRetireSender::~AudioRetireSender() {
  // A moved-from sender has no channel, and its count went along with the pointer.
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  if (--channel_->senders == 0) channel_->changed.notify_all();
}

Expected<void, AudioWorkerHandle> AudioRetireSender::send(AudioWorkerHandle handle) {
  Lock lock(channel_->mutex);
  channel_->changed.wait(lock,
                         [&] { return channel_->receiver_gone || channel_->queue.size() < kRetireQueueCapacity; });
  // Checked before queueing, since the wait also ends when the receiver goes and a handle pushed
  // then would not be joined.
  if (channel_->receiver_gone) return std::unexpected(std::move(handle));
  channel_->queue.push_back(std::move(handle));
  channel_->changed.notify_all();
  return {};
}

std::optional<IoError> run_audio_retirer(RetireChannel& channel) {
  std::optional<IoError> last;
  while (auto handle = receive(channel)) {
    // A failure does not stop the loop; a later error replaces an earlier one.
    if (auto error = retire(*handle)) last = std::move(error);
  }
  return last;
}

std::optional<IoError> AudioRetirer::join() {
  thread_.join();
  // Read after the thread has ended, so no lock is needed.
  return *result_;
}

IoResult<std::pair<AudioRetireSender, AudioRetirer>> spawn_audio_retirer() {
  auto channel = std::make_shared<RetireChannel>();
  auto result = std::make_shared<std::optional<IoError>>();
  // Created before the thread starts; with no sender counted, the loop would take the channel as
  // closed and end at once.
  AudioRetireSender sender(channel);
  // The thread shares ownership of channel and result, because a detached retirer may be destroyed
  // before the thread ends.
  auto thread = start_named_thread("viewer-audio-retire", [channel, result] {
    try {
      *result = run_audio_retirer(*channel);
    } catch (const std::exception& error) {
      *result = IoError::other(error.what());
    } catch (...) {
      *result = IoError::other("audio retirement failed");
    }
    // Reached after an exception too; otherwise senders waiting on a full queue would wait
    // forever.
    std::lock_guard lock(channel->mutex);
    channel->receiver_gone = true;
    channel->changed.notify_all();
  });
  if (!thread) return io_fail(IoError{EAGAIN, thread.error()});
  return std::pair{std::move(sender), AudioRetirer(std::move(*thread), std::move(result))};
}

}  // namespace corvanta::viewer::audio
