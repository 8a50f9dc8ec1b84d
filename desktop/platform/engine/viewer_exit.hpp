#pragma once
// The viewer's way out. At quit the engine is retired on the main thread in
// no time: its working parts move to an exit thread, which offers the open
// viewers' final settings, retires every native media thread in a fixed
// order and reports one result; the main thread polls for it. The same media
// retirement runs on a teardown thread when the media part is dropped
// without that orderly exit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/io_error.hpp"
#include "desktop/platform/audio/audio_retirer.hpp"
#include "desktop/platform/engine/viewer_audio_table.hpp"
#include "desktop/platform/media_worker/media_worker.hpp"
#include "desktop/platform/preferences/preference_worker.hpp"
#include "desktop/session/viewer_closer.hpp"

namespace corvanta::viewer {

inline constexpr char kAudioWorkerPanicked[] = "audio worker panicked";
inline constexpr char kAudioClearFailed[] = "native audio clear/destruction failed; silence unknown";

struct AudioRetirementActor {
  std::optional<audio::AudioRetireSender> channel;
  audio::AudioRetirer thread;
};

// What `retire_viewer_media` consumes, in its order.
struct MediaRetirement {
  std::optional<AudioRetirementActor> retirer;
  std::vector<AudioWorkerSlot> workers;
  std::shared_ptr<CloserHandle> owner;  // the viewer owner's closer, its sessions shut down
  std::optional<MediaWorker> media;
};

// Blocks until every audio worker, the retirement actor and the media worker
// have stopped; every step runs even after an earlier one failed.
std::optional<IoError> retire_viewer_media(MediaRetirement retirement);

// The result channel of one exit: at most one message, success or an error.
class ExitChannel {
 public:
  void send(std::optional<IoError> result);
  void close_sender();
  struct Received {
    bool message = false;
    std::optional<IoError> error;
    bool closed = false;
  };
  Received try_receive();

 private:
  std::mutex mutex_;
  std::optional<std::optional<IoError>> message_;
  bool closed_ = false;
};

using FinalSettings = std::vector<std::pair<PreferenceTicket, ViewerSettings>>;
using SettingsSubmitter = std::function<PreferenceAnswer(const PreferenceTicket&, const ViewerSettings&)>;

// Offers every final setting, retrying a busy worker every 1 ms until one
// deadline fixed at the start, 250 ms later; the last refusal, if any.
std::optional<IoError> offer_final_settings(FinalSettings settings, const SettingsSubmitter& submit,
                                            std::chrono::milliseconds budget = std::chrono::milliseconds(250));

struct ViewerExitRecord {
  FinalSettings final_settings;
  std::optional<PreferenceWorker> preferences;
  MediaRetirement media;
  std::shared_ptr<ExitChannel> channel;
  std::shared_ptr<std::atomic<bool>> completed;
  // Tests stand in for the worker's answers; empty: the worker itself.
  SettingsSubmitter submit;
};

void viewer_exit_thread(ViewerExitRecord record);
void viewer_teardown_thread(MediaRetirement retirement);
// Starts the teardown on a thread of its own.
void spawn_viewer_teardown(MediaRetirement retirement);

// The engine's part of the exit: its state word, the receiver and the
// completed flag it shares with the exit thread.
struct ViewerExitControl {
  std::atomic<uint8_t> state{0};  // 0 or 1 running, 2 retired
  std::shared_ptr<ExitChannel> receiver;
  std::shared_ptr<std::atomic<bool>> completed;
};

inline constexpr uint8_t kViewerEngineRetired = 2;

// What the engine hands over once retired: taken only on the first call.
struct ViewerExitParts {
  FinalSettings final_settings;
  std::optional<PreferenceWorker> preferences;
  MediaRetirement media;
  SettingsSubmitter submit;
};

// Retires the engine and starts the exit thread; a second call does nothing.
void begin_viewer_exit(ViewerExitControl& engine, const std::function<ViewerExitParts()>& take_parts);
// True once the exit finished (an error is printed when it arrives).
bool poll_viewer_exit(ViewerExitControl& engine);

}  // namespace corvanta::viewer
