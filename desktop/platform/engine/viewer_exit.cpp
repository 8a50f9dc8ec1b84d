/*
 * Moves a viewer's shutdown off the main thread. begin_viewer_exit packs the engine's parts into a
 * record owned by a detached exit thread, which submits the final settings, closes the
 * preferences, retires the media, stops the preference worker and then reports. Both sides share
 * an ExitChannel, guarded by its mutex, and an atomic completed flag; poll_viewer_exit reads them
 * without waiting for the exit to end. spawn_viewer_teardown runs the same media retirement with
 * neither preferences nor a channel.
 */
#include "desktop/platform/engine/viewer_exit.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/base/named_thread.hpp"

namespace corvanta::viewer {

namespace {

constexpr std::chrono::milliseconds kWorkerPoll{2};
constexpr std::chrono::milliseconds kBusyRetry{1};

const char* refusal_name(PreferenceRefusal refusal) {
  switch (refusal) {
    case PreferenceRefusal::Busy:
      return "Busy";
    case PreferenceRefusal::Closed:
      return "Closed";
    case PreferenceRefusal::InvalidKey:
      return "InvalidKey";
    case PreferenceRefusal::Capacity:
      return "Capacity";
    case PreferenceRefusal::Stale:
      return "Stale";
    case PreferenceRefusal::NotReady:
      return "NotReady";
  }
  // Reached when the value equals none of the enumerators above; the caller still gets a printable
  // string.
  return "Closed";
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "desktop: %s\n", what);
  std::abort();
}

// Folds what the stopped worker hands back into one error: no value means it panicked, an empty
// list means success, and two failures a and b read "[a, b]".
std::optional<IoError> stop_preferences(PreferenceWorker& worker) {
  auto stopped = stop_preferences_worker(worker);
  if (!stopped) return IoError::other("viewer preference worker panicked");
  if (stopped->empty()) return std::nullopt;
  std::string list = "[";
  for (size_t i = 0; i < stopped->size(); ++i) {
    if (i) list += ", ";
    list += (*stopped)[i].text();
  }
  return IoError::other("viewer preference saves failed: " + list + "]");
}

}  // namespace

// `kept` carries one error through all the steps. The owner's failure is stored first, audio and
// retirer failures overwrite it, and a media failure is stored only when nothing else was. An
// owner error followed by a failed clear therefore returns kAudioClearFailed.
std::optional<IoError> retire_viewer_media(MediaRetirement retirement) {
  std::optional<IoError> kept;
  if (retirement.owner) {
    if (auto shut = shutdown_viewer_owner(std::move(retirement.owner)); !shut) kept = shut.error();
  }
  for (AudioWorkerSlot& slot : retirement.workers) {
    // A worker thread that never ends blocks the exit thread, never the main thread.
    while (!slot.worker.thread_finished()) std::this_thread::sleep_for(kWorkerPoll);
    if (slot.worker.join()) {
      audio::abandon_audio_worker(*slot.worker.state());
      kept = IoError::other(kAudioWorkerPanicked);
    }
    // Read after the join, when the thread can no longer change its status. A failed clear also
    // replaces the panic text set just above.
    if (audio_worker_status(slot.worker).state == kWorkerClearFailed) kept = IoError::other(kAudioClearFailed);
  }
  if (retirement.retirer) {
    // The sender is dropped first, so the actor is not joined while this function still holds its
    // channel open.
    retirement.retirer->channel.reset();
    if (auto returned = retirement.retirer->thread.join()) kept = std::move(returned);
  }
  retirement.workers.clear();
  if (retirement.media) {
    retirement.media->stop();
    auto joined = retirement.media->join();
    if (!joined && !kept) kept = IoError::other(joined.error().message);
  }
  return kept;
}

// An empty result still fills the outer optional, so success counts as a message too. Message and
// closed flag change under one lock, so a receiver cannot see the closing without the message. A
// second send does not replace a message that is still waiting.
void ExitChannel::send(std::optional<IoError> result) {
  std::lock_guard lock(mutex_);
  if (!message_) message_ = std::move(result);
  closed_ = true;
}

void ExitChannel::close_sender() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

// Hands a message out once. The closed flag stays set, so a later call reads as closed with no
// message.
ExitChannel::Received ExitChannel::try_receive() {
  std::lock_guard lock(mutex_);
  Received out;
  out.closed = closed_;
  if (message_) {
    out.message = true;
    out.error = std::move(*message_);
    message_.reset();
  }
  return out;
}

// The deadline is shared by all settings and not renewed. A setting is submitted at least once
// even after it has passed: if the first stays busy for the whole 250 ms, the others get a single
// try each.
std::optional<IoError> offer_final_settings(FinalSettings settings, const SettingsSubmitter& submit,
                                            std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::optional<IoError> kept;
  for (const auto& [ticket, value] : settings) {
    PreferenceAnswer answer = submit(ticket, value);
    while (!answer && answer.error() == PreferenceRefusal::Busy && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kBusyRetry);
      answer = submit(ticket, value);
    }
    if (!answer) {
      kept = IoError::other(std::string("final viewer settings were not accepted: ") + refusal_name(answer.error()));
    }
  }
  return kept;
}

void viewer_exit_thread(ViewerExitRecord record) {
  SettingsSubmitter submit = record.submit;
  if (!submit && record.preferences) {
    // Refers to `record`, which lives in this frame, so the lambda must not outlast the function.
    submit = [&](const PreferenceTicket& ticket, const ViewerSettings& settings) {
      return submit_viewer_settings(record.preferences->shared(), ticket, settings);
    };
  }
  std::optional<IoError> settings_error;
  if (submit) settings_error = offer_final_settings(std::move(record.final_settings), submit);
  // Must follow the offers above, which go to this same worker.
  if (record.preferences) close_preferences(record.preferences->shared());
  std::optional<IoError> teardown_error = retire_viewer_media(std::move(record.media));
  std::optional<IoError> preference_error;
  if (record.preferences) preference_error = stop_preferences(*record.preferences);

  // One error is reported and the rest are dropped: media first, then failed saves, then refused
  // settings.
  std::optional<IoError> exit_error = teardown_error     ? teardown_error
                                      : preference_error ? preference_error
                                                         : settings_error;
  if (exit_error) std::fprintf(stderr, "Native viewer exit: %s\n", exit_error->text().c_str());
  // Sent before the flag is stored, so a poll can learn the result from the message while
  // `completed` is still false.
  if (record.channel) record.channel->send(std::move(exit_error));
  if (record.completed) record.completed->store(true);
}

void viewer_teardown_thread(MediaRetirement retirement) {
  if (auto failed = retire_viewer_media(std::move(retirement))) {
    std::fprintf(stderr, "native viewer teardown failed; native clear remains unknown: %s\n", failed->text().c_str());
  }
}

void spawn_viewer_teardown(MediaRetirement retirement) {
  auto teardown = start_named_thread("viewer-teardown", [retirement = std::move(retirement)]() mutable {
    viewer_teardown_thread(std::move(retirement));
  });
  if (!teardown) broken("failed to spawn thread");
  // The media's teardown outlives the viewer that handed it over; its
  // failure goes to standard error, nobody waits for it.
  teardown->detach();
}

void begin_viewer_exit(ViewerExitControl& engine, const std::function<ViewerExitParts()>& take_parts) {
  // The exchange tests and sets in one step, so when two calls race just one of them goes on to
  // take the parts.
  if (engine.state.exchange(kViewerEngineRetired) == kViewerEngineRetired) return;
  ViewerExitParts parts = take_parts();
  auto channel = std::make_shared<ExitChannel>();
  engine.receiver = channel;
  // A flag that is already there is kept, so whoever holds that pointer sees this exit finish.
  if (!engine.completed) engine.completed = std::make_shared<std::atomic<bool>>(false);
  if (!parts.preferences) broken("owned preferences worker");
  ViewerExitRecord record{
      std::move(parts.final_settings), std::move(parts.preferences), std::move(parts.media), channel, engine.completed,
      std::move(parts.submit)};
  // The lambda is mutable so that the captured record can be moved on into the thread function.
  auto exit = start_named_thread("viewer-exit",
                                 [record = std::move(record)]() mutable { viewer_exit_thread(std::move(record)); });
  if (!exit) broken("failed to spawn thread");
  // The engine polls the exit's channel from the main loop and must never
  // block on it; the exit ends by itself once the viewer is retired.
  exit->detach();
}

bool poll_viewer_exit(ViewerExitControl& engine) {
  if (!engine.receiver) return false;
  ExitChannel::Received received = engine.receiver->try_receive();
  if (received.message) {
    if (received.error) std::fprintf(stderr, "Native viewer exit: %s\n", received.error->text().c_str());
    return true;
  }
  // Closed without a message means it was taken by an earlier poll or none was sent; the completed
  // flag then decides.
  if (!received.closed) return false;
  return engine.completed && engine.completed->load();
}

}  // namespace corvanta::viewer
