/*
 * Runs the media thread: it moves queued records from the shared entries into one decoder stream
 * per host and publishes the decoded frames back. Each pass copies the list of entries, discards
 * sessions that no longer match, and visits each remaining host for at most one record. A visit
 * first catches up with resets, clock samples and a pending format, then polls the decoder and
 * retries a held frame. Sessions belong to this thread alone, and the shared state is locked only
 * for short copies. A caller must request stop before `MediaWorker::join` will wait for the
 * thread.
 */
#include "desktop/platform/media_worker/media_worker.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/video_playout.hpp"
#include "desktop/platform/decoder/texture_slot.hpp"

namespace corvanta::viewer {
namespace {

using desktop::PlayoutEstimator;

// Shared by a session and its `EntryTarget`, so a slot replaced for a new picture size is used by
// the next frame without rebuilding the target. The mutex guards the pointer only.
struct SlotHolder {
  std::mutex mutex;
  std::shared_ptr<TextureSlot> slot;
};

// Publishes into the host's entry, under the reset generation the worker
// last acted on and with the session's current texture slot.
class EntryTarget final : public PublicationTarget {
 public:
  // Holds copies and shared pointers and nothing that points into the session, because the session
  // is moved into the map after its target has been built.
  EntryTarget(std::shared_ptr<MediaShared> shared, HostKey host, MediaBinding binding,
              std::shared_ptr<std::atomic<uint64_t>> reset_generation, std::shared_ptr<FrameBudget> budget,
              std::shared_ptr<SlotHolder> slots)
      : shared_(std::move(shared)),
        host_(std::move(host)),
        binding_(std::move(binding)),
        reset_generation_(std::move(reset_generation)),
        budget_(std::move(budget)),
        slots_(std::move(slots)) {}

  uint8_t publish_frame(DecodedFrame frame) override {
    std::shared_ptr<TextureSlot> slot;
    {
      // The slot is copied under its lock and the frame published after release, so this lock is
      // not held while the state is locked and the sink runs. The copy also keeps the slot alive
      // if the session replaces it meanwhile.
      std::lock_guard lock(slots_->mutex);
      slot = slots_->slot;
    }
    return shared_->publish_frame({host_, binding_, reset_generation_->load(), budget_, std::move(slot)},
                                  std::move(frame));
  }

 private:
  std::shared_ptr<MediaShared> shared_;
  HostKey host_;
  MediaBinding binding_;
  std::shared_ptr<std::atomic<uint64_t>> reset_generation_;
  std::shared_ptr<FrameBudget> budget_;
  std::shared_ptr<SlotHolder> slots_;
};

// What the worker keeps for one host between visits. `reset_generation` is shared with the
// publication target, so storing a new value changes what later frames are published under.
struct MediaSession {
  HostKey host;
  MediaBinding binding;
  std::shared_ptr<std::atomic<uint64_t>> reset_generation;
  std::shared_ptr<SlotHolder> slots;
  std::shared_ptr<FrameBudget> budget;
  std::unique_ptr<VideoStreamState> stream;
  PlayoutEstimator playout;
  // A frame the stream had no room for. It is offered again before another record is taken, which
  // keeps frames in order.
  std::optional<EncodedFrame> held;
  // A format waiting for room in the budget. While it is set, a visit stops before frames and
  // records, so nothing overtakes it.
  std::optional<VideoFormatRecord> pending_format;
  uint32_t stream_generation = 0;
  // Set once a format is configured and cleared by a reset, a new format or a generation change.
  // The decoder is polled only while it is set.
  bool playing = false;
  uint64_t recoveries = 0;  // the entry's count when this session was admitted
};

// `NotYet` leaves the format pending for the next visit. `Failed` means the failure has already
// been reported.
enum class Apply : uint8_t { Ready, NotYet, Failed };

double seconds(Clock::Duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

class Worker {
 public:
  Worker(MediaShared& shared, const DecoderFactory& factory) : shared_(shared), factory_(factory) {}

  // `shutdown` runs only after an orderly stop. An exception skips it and is handled in
  // `media_worker_loop`.
  void run() {
    for (;;) {
      if (!pass()) break;
    }
    shutdown();
  }

 private:
  struct Snapshot {
    HostKey host;
    MediaBinding binding;
    bool suspended = false;
  };

  double now() const { return seconds(shared_.elapsed()); }
  // Passes the session's own stream generation, because the host may have announced a newer one
  // since. Only a generation newer than the failed one may bring the entry back.
  void report(MediaSession& session, uint8_t code) {
    shared_.report_media_failure(session.host, session.binding, session.reset_generation->load(), code,
                                 session.stream_generation);
  }

  // One pass; false once stop is requested.
  bool pass() {
    std::vector<Snapshot> snapshot;
    uint64_t counter = 0;
    const bool stop = shared_.with_state([&](MediaShared::State& state, auto&) {
      if (state.stop_requested) return true;
      for (const auto& [host, entry] : state.entries) snapshot.push_back({host, entry.binding, entry.suspended});
      // Read under the same lock as the entries. A change made after this point makes the counter
      // differ, and `wait` then returns at once instead of sleeping over it.
      counter = state.change_counter;
      return false;
    });
    if (stop) return false;

    retire(snapshot);
    bool did_work = false;
    // `|=` does not short-circuit, so a busy host cannot keep the ones after it from being
    // visited.
    for (const Snapshot& snap : snapshot) did_work |= visit(snap);
    return wait(!snapshot.empty(), did_work, counter);
  }

  // Discards sessions whose entry is gone, has another binding or is suspended. Visits follow the
  // snapshot, so a session whose host has vanished would otherwise never be reached.
  void retire(const std::vector<Snapshot>& snapshot) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto found = std::find_if(snapshot.begin(), snapshot.end(), [&](const Snapshot& s) { return s.host == it->first; });
      if (found != snapshot.end() && found->binding == it->second.binding && !found->suspended) {
        ++it;
        continue;
      }
      // Copied because the erase destroys both. The acknowledgement comes after it, so it is given
      // only once the session's stream is gone.
      const MediaBinding binding = it->second.binding;
      const HostKey host = it->first;
      it = sessions_.erase(it);
      shared_.acknowledge_reset(host, binding, std::nullopt);
    }
  }

  // Whether a record was taken.
  bool visit(const Snapshot& snap) {
    struct EntryView {
      MediaBinding binding;
      uint64_t reset_generation = 0;
      uint8_t reset_reason = 0;
      bool suspended = false;
      uint64_t recoveries = 0;
    };
    // The entry is read again because it may have changed or vanished while earlier hosts were
    // being visited. The view is a copy, so the rest of the visit runs unlocked.
    auto view = shared_.with_state([&](MediaShared::State& state, auto&) -> std::optional<EntryView> {
      auto found = state.entries.find(snap.host);
      if (found == state.entries.end()) return std::nullopt;
      const MediaEntry& entry = found->second;
      return EntryView{entry.binding, entry.reset_generation, entry.reset_reason, entry.suspended, entry.recoveries};
    });
    if (!view) return false;
    if (view->suspended) {
      // Covers a host suspended since the snapshot. Erasing a host without a session does nothing,
      // and the reset is acknowledged either way.
      sessions_.erase(snap.host);
      shared_.acknowledge_reset(snap.host, view->binding, std::nullopt);
      return false;
    }

    auto existing = sessions_.find(snap.host);
    // A stream that failed is never resumed: a recovered entry starts afresh.
    if (existing != sessions_.end() && existing->second.recoveries != view->recoveries) {
      sessions_.erase(existing);
      existing = sessions_.end();
    }
    if (existing == sessions_.end()) {
      MediaSession* created = admit(snap.host, *view);
      if (!created) return false;
      existing = sessions_.find(snap.host);
    }
    MediaSession& session = existing->second;

    if (session.reset_generation->load() != view->reset_generation) {
      // Stored before the stream is reset, so whatever is published from here on carries the new
      // generation. Several resets between two visits collapse into one: going from 4 to 6 resets
      // once and acknowledges 6.
      session.reset_generation->store(view->reset_generation);
      session.playing = false;
      session.held.reset();
      session.pending_format.reset();
      session.playout.reset_playout_anchor(false, 0, now());
      // A failed reset is reported and not acknowledged. The acknowledgement below is reached only
      // when the stream has really been reset.
      if (auto reset = session.stream->reset_video_stream(session.stream_generation, view->reset_reason); !reset) {
        report(session, decoder_code(reset.error()));
        return false;
      }
      shared_.acknowledge_reset(session.host, session.binding, view->reset_generation);
    }

    // Done before polling, so frames taken in this visit are timed against the latest anchor.
    take_clock_sample(session);

    switch (apply_format(session)) {
      case Apply::Failed:
      case Apply::NotYet:
        return false;
      case Apply::Ready:
        break;
    }

    // A drop, or a decoder that restarted, asks the shared state for a priority marker.
    if (session.playing) {
      auto polled = session.stream->poll_decoded_frames(now(), session.playout);
      if (!polled) {
        report(session, decoder_code(polled.error()));
        return false;
      }
      if (*polled == StreamOutcome::Dropped) request_marker(session);
      if (session.stream->decoder().take_restart()) request_marker(session);
    }
    // Fed on while a frame is out: a newer frame replaces it (counted as
    // dropped), so a presenter slower than the stream shows the newest frame
    // rather than one that grows older with every frame behind it.
    if (session.held) {
      auto submitted = session.stream->submit_encoded_frame(*session.held);
      if (!submitted) {
        report(session, decoder_code(submitted.error()));
        return false;
      }
      // With the stream still full the frame stays held and no record is taken. The backlog then
      // stays in the entry's queue, where the record and byte limits bound it.
      if (*submitted == StreamOutcome::Full) return false;
      if (*submitted == StreamOutcome::Dropped) request_marker(session);
      session.held.reset();
    }
    return take_record(session);
  }

  // Builds a session from the viewed entry, or reports the failure, acknowledges the reset and
  // returns null. The pointer stays valid until the session is erased, since map nodes do not
  // move.
  MediaSession* admit(const HostKey& host, const auto& view) {
    const DecoderLimits& limits = shared_.limits().decoder;
    const MediaBinding binding = view.binding;
    if (!limits.all_nonzero()) {
      shared_.report_media_failure(host, binding, view.reset_generation, decoder_code(DecoderError::InvalidData));
      shared_.acknowledge_reset(host, binding, std::nullopt);
      return nullptr;
    }
    // Each session gets its own budget, so the decoder limits apply per host and one host cannot
    // use up another's share.
    auto budget = FrameBudget::create(limits, shared_.frame_notifier());
    auto decoder = factory_(budget);
    if (!decoder) {
      shared_.report_media_failure(host, binding, view.reset_generation, decoder_code(decoder.error()));
      shared_.acknowledge_reset(host, binding, std::nullopt);
      return nullptr;
    }
    // Starts at the generation just viewed, so this visit needs no reset. One requested in the
    // meantime shows up as a difference on the next visit.
    auto reset_generation = std::make_shared<std::atomic<uint64_t>>(view.reset_generation);
    auto slots = std::make_shared<SlotHolder>();
    auto target = std::make_unique<EntryTarget>(shared_.shared_from_this(), host, binding, reset_generation, budget,
                                                slots);
    MediaSession session{
        .host = host,
        .binding = binding,
        .reset_generation = reset_generation,
        .slots = slots,
        .budget = budget,
        .stream = std::make_unique<VideoStreamState>(std::move(*decoder), limits, budget, std::move(target)),
        .playout = PlayoutEstimator::reset_playout(binding.generation),
        .recoveries = view.recoveries,
    };
    sessions_.erase(host);
    auto [it, inserted] = sessions_.emplace(host, std::move(session));
    // Acknowledges only the generation that was viewed, so a newer reset is not confirmed before
    // it has been carried out.
    shared_.acknowledge_reset(host, binding, view.reset_generation);
    return &it->second;
  }

  void request_marker(MediaSession& session) {
    shared_.request_priority_marker(session.host, session.binding, session.reset_generation->load());
  }

  // Moves a new sample from the entry into the playout estimator. A sample of another binding or
  // reset generation is left alone.
  void take_clock_sample(MediaSession& session) {
    const uint64_t generation = session.reset_generation->load();
    auto sample = shared_.with_state([&](MediaShared::State& state, auto&) -> std::optional<ClockSample> {
      auto found = state.entries.find(session.host);
      if (found == state.entries.end() || !(found->second.binding == session.binding) ||
          found->second.reset_generation != generation) {
        return std::nullopt;
      }
      // The marker left behind makes sure a sample is applied once. Without it every visit would
      // anchor playout again on the same old values.
      return std::exchange(found->second.clock_sample, ClockSample{0, 0, kClockSampleTaken});
    });
    if (!sample || sample->wall_nanos == kClockSampleTaken) return;
    if (sample->wall_nanos == kNoClockSample) {
      session.playout.reset_playout_anchor(false, 0, now());
    } else {
      // Media time stays in microseconds while wall time becomes seconds: 5 s and 250000000 ns
      // give 5.25.
      session.playout.reset_playout_anchor(true, static_cast<double>(sample->media_time_us),
                                           static_cast<double>(sample->wall_seconds) + sample->wall_nanos / 1e9);
    }
  }

  Apply fail(MediaSession& session, DecoderError code) {
    report(session, decoder_code(code));
    return Apply::Failed;
  }

  // Configures the stream for the pending format, first checking that four frames can be held on
  // both the decode and the display side. With nothing pending it is `Ready` at once.
  Apply apply_format(MediaSession& session) {
    if (!session.pending_format) return Apply::Ready;
    shared_.with_state([&](MediaShared::State& state, auto&) {
      auto found = state.entries.find(session.host);
      // Takes the generation the entry last announced, which can be newer than the last one
      // decoded from the queue.
      if (found != state.entries.end()) session.stream_generation = found->second.stream_generation;
    });
    if (session.stream->refuses_generation(session.stream_generation)) {
      // A format of a generation held back until the daemon describes a newer
      // one: the stream waits for that description instead of failing.
      session.pending_format.reset();
      return Apply::Ready;
    }
    const VideoFormatRecord& format = *session.pending_format;
    // Widened to 64 bits before multiplying, and the sides are bounded before the products are
    // formed.
    const uint64_t width = format.width;
    const uint64_t height = format.height;
    if (width < 1 || width > VideoStreamState::kMaxSide || height < 1 || height > VideoStreamState::kMaxSide) {
      return fail(session, DecoderError::InvalidData);
    }
    const DecoderLimits& limits = session.budget->limits();
    // Four frames at 4 bytes a pixel: 1920 by 1080 needs 33177600 bytes. Staging adds two pictures
    // of rounded rows, so a stride of 7680 would give 16588800 more.
    const uint64_t frames_bytes = 16 * width * height;
    const uint64_t staging = 2 * height * rounded_stride(width);
    // These compare with the whole limits, not with what is free. A format that would not fit even
    // an empty budget fails now, since waiting could not help.
    if (frames_bytes > limits.decode_bytes || limits.decode_frames < 4 ||
        frames_bytes + staging > limits.display_bytes || limits.display_frames < 4) {
      return fail(session, DecoderError::Unsupported);
    }
    {
      std::lock_guard lock(session.slots->mutex);
      auto& slot = session.slots->slot;
      // A slot of the same size and budget is kept. Another one is let go before the counters are
      // read, so its share can count as free unless a frame still holds it.
      if (slot && (slot->width() != width || slot->height() != height ||
                   !slot->reservation().belongs_to(*session.budget))) {
        slot.reset();
      }
      auto counters = session.budget->counters();
      if (!counters) return fail(session, counters.error());
      // Room for four more frames must be free on both sides: with a limit of 6 and 3 in use, 3 +
      // 4 is too many. Staging is added only without a slot, because a kept slot is already
      // charged.
      const bool room = counters->frames_a + 4 <= limits.decode_frames &&
                        counters->bytes_a + frames_bytes <= limits.decode_bytes &&
                        counters->frames_b + 4 <= limits.display_frames &&
                        counters->bytes_b + frames_bytes + (slot ? 0 : staging) <= limits.display_bytes;
      if (!room) return Apply::NotYet;
      if (!slot) {
        auto created = create_texture_slot(session.budget, format.width, format.height);
        if (!created) return fail(session, created.error());
        // Success without a slot is treated like missing room: the format stays pending and is
        // tried again.
        if (!*created) return Apply::NotYet;
        slot = std::move(**created);
      }
    }
    // The slot is in place before the stream is configured, so the first frame of the new format
    // already finds it.
    auto stamp = session.stream->configure_video_stream(format, session.stream_generation);
    if (!stamp) return fail(session, stamp.error());
    session.pending_format.reset();
    session.playing = true;
    const uint64_t generation = session.reset_generation->load();
    // Frames are accepted only under the configured stamp, so it must be in the entry before they
    // are published. If the entry was reset or rebound meanwhile it is left alone, and the next
    // pass deals with the change.
    shared_.with_state([&](MediaShared::State& state, auto&) {
      auto found = state.entries.find(session.host);
      if (found != state.entries.end() && found->second.binding == session.binding &&
          found->second.reset_generation == generation) {
        found->second.configured = *stamp;
      }
    });
    return Apply::Ready;
  }

  // Takes the oldest record and acts on it. Returns true even when the record fails, because one
  // was consumed and the queue may hold more.
  bool take_record(MediaSession& session) {
    const uint64_t generation = session.reset_generation->load();
    auto record = shared_.with_state([&](MediaShared::State& state, auto&) -> std::optional<MediaRecordEvent> {
      auto found = state.entries.find(session.host);
      if (found == state.entries.end() || !(found->second.binding == session.binding) ||
          found->second.reset_generation != generation || found->second.records.empty()) {
        return std::nullopt;
      }
      MediaEntry& entry = found->second;
      MediaRecordEvent front = std::move(entry.records.front());
      entry.records.pop_front();
      // The size is read from the moved-out record, since the queue's element is gone. It must
      // match what was added on submission, or the byte limit would drift.
      entry.queued_bytes -= front.data.size();
      return front;
    });
    if (!record) return false;
    // Decoding runs after the lock is released, so a large record does not block the other
    // threads.
    auto decoded = desktop::decode_daemon_record(record->kind, record->data);
    if (!decoded) {
      report(session, decoder_code(DecoderError::InvalidData));
      return true;
    }
    if (auto* description = std::get_if<desktop::daemon_record::StreamDescription>(&*decoded)) {
      session.stream_generation = description->generation;
    } else if (auto* format = std::get_if<desktop::daemon_record::VideoFormat>(&*decoded)) {
      // A new format ends the current stream: polling stops, the held frame is discarded and the
      // playout anchor is cleared before the stream is reset.
      session.playing = false;
      session.held.reset();
      session.playout.reset_playout_anchor(false, 0, now());
      if (auto reset = session.stream->reset_video_stream(session.stream_generation,
                                                          static_cast<uint8_t>(ResetMode::Failure));
          !reset) {
        report(session, decoder_code(reset.error()));
        return true;
      }
      session.pending_format = std::move(*format);
      // The result can be ignored: a failure has been reported, and a format that does not fit yet
      // stays pending for the next visit.
      apply_format(session);
    } else if (auto* frame = std::get_if<desktop::daemon_record::VideoFrame>(&*decoded)) {
      // Frames of a held-back generation are dropped while a newer description is awaited.
      if (!session.stream->started() && session.stream->refuses_generation(frame->generation)) return true;
      auto submitted = session.stream->submit_encoded_frame(*frame);
      if (!submitted) {
        report(session, decoder_code(submitted.error()));
      } else if (*submitted == StreamOutcome::Full) {
        // Moved rather than copied, so the payload is kept without a second allocation and goes
        // first on the next visit.
        session.held = std::move(*frame);
      } else if (*submitted == StreamOutcome::Dropped) {
        request_marker(session);
      }
    } else if (auto* change = std::get_if<desktop::daemon_record::GenerationChange>(&*decoded)) {
      session.stream_generation = change->generation;
      // Nothing is polled again until a format of the new generation has been configured.
      session.playing = false;
      if (auto reset = session.stream->reset_video_stream(change->generation, static_cast<uint8_t>(ResetMode::Session));
          !reset) {
        report(session, decoder_code(reset.error()));
      }
    }
    return true;
  }

  // False once stop is requested.
  bool wait(bool snapshot_had_entries, bool did_work, uint64_t counter) {
    auto& signal = shared_.change_signal();
    return shared_.with_state([&](MediaShared::State& state, std::unique_lock<std::mutex>& lock) {
      if (state.stop_requested) return false;
      // The last entry has gone but sessions may remain. Another pass retires them before the
      // thread sleeps without a time limit.
      if (state.entries.empty() && (snapshot_had_entries || !sessions_.empty())) return true;
      // More records may be queued after one was taken, and a differing counter means a change
      // arrived during the pass. Both skip the sleep.
      if (did_work || state.change_counter != counter) return true;
      if (state.entries.empty()) {
        // With no host viewed there is nothing to poll, so the thread sleeps until a host is
        // registered or stop is requested.
        signal.wait(lock, [&] { return state.stop_requested || !state.entries.empty(); });
        return !state.stop_requested;
      }
      // Decoded samples are pulled, never pushed: poll while any host is viewed.
      signal.wait_for(lock, std::chrono::milliseconds(2));
      return !state.stop_requested;
    });
  }

  void shutdown() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      MediaSession& session = it->second;
      // Closed right below, whatever the reset says.
      (void)session.stream->reset_video_stream(session.stream_generation, static_cast<uint8_t>(ResetMode::Shutdown));
      // The stream is closed before its decoder, and the session is erased after both. The reset
      // is acknowledged last, when nothing of the session is left.
      session.stream->close();
      session.stream->decoder().close();
      const HostKey host = session.host;
      const MediaBinding binding = session.binding;
      it = sessions_.erase(it);
      shared_.acknowledge_reset(host, binding, std::nullopt);
    }
  }

  MediaShared& shared_;
  const DecoderFactory& factory_;
  // Touched by the media thread only, so it needs no lock. References into it survive the
  // insertion or removal of other hosts.
  std::map<HostKey, MediaSession> sessions_;
};

}  // namespace

// A creation error is passed on as a value, so `admit` fails that one host and the thread goes on
// with the others.
DecoderFactory gst_decoder_factory() {
  return [](const std::shared_ptr<FrameBudget>& budget)
             -> Expected<std::unique_ptr<StreamDecoder>, DecoderError> {
    auto decoder = GstDecoder::create(budget);
    if (!decoder) return std::unexpected(decoder.error());
    return wrap_gst_decoder(std::move(*decoder));
  };
}

void media_worker_loop(MediaShared& shared, const DecoderFactory& factory) {
  try {
    Worker(shared, factory).run();
  } catch (...) {
    // Unwinding has already destroyed the worker and its sessions here. The hosts are marked lost
    // before the exception goes on to the thread's entry function.
    shared.fail_close();
    throw;
  }
}

// Checks the limits before anything is created, as `MediaShared::create` requires. If the thread
// cannot be started, its error text is returned and the state is released.
Expected<MediaWorker, MediaWorkerError> MediaWorker::start(const MediaWorkerLimits& limits,
                                                           Clock::Instant start, DecoderFactory factory,
                                                           const Clock& clock) {
  if (auto checked = check_media_limits(limits); !checked) return std::unexpected(checked.error());
  auto shared = MediaShared::create(limits, start, clock);
  auto thread = std::make_shared<Thread>();
  // The thread captures the shared state and the panic flag, not the `Thread` object, which would
  // otherwise be kept alive by the very thread it holds.
  auto started = start_named_thread("viewer-media", [shared, panicked = thread->panicked, factory = std::move(factory)] {
    try {
      media_worker_loop(*shared, factory);
    } catch (...) {
      // The loop already fail-closed the state; join reports it.
      panicked->store(true);
    }
    // Placed after the try block so it runs on failure as well. `join` waits for this mark and
    // would otherwise block forever.
    shared->worker_exited();
  });
  if (!started) return std::unexpected(MediaWorkerError{started.error()});
  {
    std::lock_guard lock(thread->mutex);
    thread->thread = std::move(*started);
  }
  return MediaWorker(std::move(shared), std::move(thread));
}

// Returns an error at once if stop was not requested, instead of waiting for a loop that has no
// reason to end.
Expected<void, MediaWorkerError> MediaWorker::join() const {
  bool failed = false;
  const bool stopped = shared_->with_state([&](MediaShared::State& state, std::unique_lock<std::mutex>& lock) {
    if (!state.stop_requested) return false;
    shared_->change_signal().wait(lock, [&] { return state.exited; });
    // Read under the same lock as `exited`, once the worker has made its last change to the state.
    failed = state.failed;
    return true;
  });
  if (!stopped) return std::unexpected(MediaWorkerError{kMediaNotShutDown});
  NamedThread thread;
  {
    std::lock_guard lock(thread_->mutex);
    // The handle is moved out under the lock and joined outside it, so only one caller gets the
    // running thread.
    thread = std::exchange(thread_->thread, NamedThread());
  }
  thread.join();
  if (failed || thread_->panicked->load()) return std::unexpected(MediaWorkerError{kMediaPanicked});
  return {};
}

}  // namespace corvanta::viewer
