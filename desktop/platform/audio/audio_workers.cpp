/*
 * Starts audio worker threads under an admission limit and gives the engine its operations on a
 * running one: feed a format, release or hold it, queue packets, change the command, close or
 * abandon. Engine and worker meet only in the shared state, which is changed under its mutex and
 * then signalled through its condition variable. A format must be accepted first; that yields a
 * ticket, which an advance exchanges for a newer one with sound on and the hold lifted, and only
 * then are packets taken. Starting a worker for a host also closes the one its ledger named
 * before.
 */
#include "desktop/platform/audio/audio_workers.hpp"

#include <cerrno>
#include <string>

namespace corvanta::viewer::audio {

namespace {

using Lock = std::unique_lock<std::mutex>;

// Bounds are inclusive and matched by index, so a format record limit of 16 passes and 15 is
// refused.
constexpr AudioLimits kLowest = {1, 1, 1, 1, 16};
constexpr AudioLimits kHighest = {128, 8'388'608, 128, 8'388'608, 65'568};

bool limits_valid(const AudioLimits& limits) {
  for (size_t i = 0; i < limits.size(); ++i) {
    if (limits[i] < kLowest[i] || limits[i] > kHighest[i]) return false;
  }
  return true;
}

// Only the hold changes; the old ticket and format bytes stay in place. Ticket checks therefore
// test the hold too, or a dropped format's ticket would still match.
void drop_format(AudioWorkerData& data) { data.hold = kHoldNoFormat; }

// Tells a worker to confirm silence and end, unless it already ends.
void close_worker(AudioWorkerState& state, uint8_t command) {
  {
    Lock lock(state.mutex);
    AudioWorkerData& data = state.data;
    // The first close wins: a later one neither replaces the command nor wakes the worker again.
    if (data.closed) return;
    data.closed = true;
    drop_format(data);
    data.command = command;
    reset_audio_intake(data);
  }
  state.wake.notify_all();
}

void give_back(AudioAdmission& admission) { admission.live.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace

AudioWorkerHandle::AudioWorkerHandle(std::array<uint64_t, 3> owner, std::shared_ptr<const void> marker,
                                     std::shared_ptr<const AudioWorkerToken> token,
                                     std::shared_ptr<AudioWorkerState> state, AudioLimits limits, NamedThread thread,
                                     std::shared_ptr<AudioThreadEnd> end)
    : owner_(owner),
      marker_(std::move(marker)),
      token_(std::move(token)),
      state_(std::move(state)),
      limits_(limits),
      thread_(std::move(thread)),
      end_(std::move(end)) {}

AudioWorkerHandle::~AudioWorkerHandle() {
  // Covers a handle already joined. It also keeps a moved-from handle, whose state pointer is
  // empty, from reaching the close below.
  if (!thread_.joinable()) return;
  close_audio_worker(*this);
  // Closed above, the worker confirms silence and ends by itself; whoever
  // dropped the handle must not wait on the sound device for it.
  thread_.detach();
}

bool AudioWorkerHandle::join() {
  thread_.join();
  return end_->panicked.load(std::memory_order_acquire);
}

IoResult<AudioWorkerHandle> spawn_audio_workers(AudioWorkerStart start) {
  if (!limits_valid(start.limits)) return io_fail(IoError{EINVAL, "audio limits"});

  AudioAdmission& admission = *start.admission;
  uint64_t live = admission.live.load(std::memory_order_acquire);
  // A failed exchange reloads the count, so the limit is tested again on each round. With a limit
  // of 8 and 7 live, two racing callers cannot both enter: one makes it 8, the other then reads 8
  // and is refused.
  do {
    if (live >= admission.limit) return io_fail(IoError{EWOULDBLOCK, "audio workers retiring"});
  } while (!admission.live.compare_exchange_weak(live, live + 1, std::memory_order_acq_rel));

  auto state = std::make_shared<AudioWorkerState>();
  auto token = std::make_shared<const AudioWorkerToken>();
  {
    // Declared outside the ledger's lock, so if this is the last reference, the old state is
    // destroyed after that lock is released.
    std::shared_ptr<AudioWorkerState> previous;
    {
      // The ledger's mutex is taken first and the old worker's state mutex inside it; taking them
      // in the opposite order elsewhere could deadlock.
      std::lock_guard lock(start.ledger->mutex);
      if (start.ledger->owner != start.owner) {
        give_back(admission);
        return io_fail(IoError{EINVAL, "audio sequence ledger belongs to another stream"});
      }
      if (start.ledger->current) previous = start.ledger->current->state;
      start.ledger->current = AudioSequenceLedger::Current{token, state};
      // The superseded worker is retired under the ledger's lock so no
      // packet of it can pass the sequence check in between.
      if (previous) close_worker(*previous, kCommandCreated);
    }
  }

  auto end = std::make_shared<AudioThreadEnd>();
  // The body holds its own references to the state, ledger and admission, so they outlive a handle
  // that was dropped and detached.
  auto thread = start.start_thread([state, ledger = start.ledger, limits = start.limits, epoch = start.epoch,
                                    backends = start.backends, admission = start.admission, end] {
    try {
      run_audio_output(*state, *ledger, limits, epoch, backends);
    } catch (...) {
      // An exception leaving a thread's body would terminate the process, so it is turned into a
      // flag that join() reports.
      end->panicked.store(true, std::memory_order_release);
    }
    // The slot is returned before the finished flag is set, so whoever sees the thread finished
    // also sees its admission released.
    give_back(*admission);
    end->finished.store(true, std::memory_order_release);
  });
  if (!thread) {
    // Without this, each failed start would keep one of the few admissions
    // forever. A thread that cannot start is the kernel's EAGAIN.
    give_back(admission);
    return io_fail(IoError{EAGAIN, thread.error()});
  }
  return AudioWorkerHandle(start.owner, std::move(start.marker), std::move(token), std::move(state), start.limits,
                           std::move(*thread), std::move(end));
}

AudioWorkerSnapshot audio_worker_snapshot(const AudioWorkerHandle& handle) {
  // The copy is made while the lock is held, so status, clock and counters belong to the same
  // moment.
  Lock lock(handle.state()->mutex);
  const AudioWorkerData& data = handle.state()->data;
  return data.published;
}

std::optional<AudioTicket> accept_audio_format(AudioWorkerHandle& handle, std::pair<uint64_t, uint64_t> owner_check,
                                               const AudioFormatHeader& header, std::span<const uint8_t> format) {
  const auto& owner = handle.owner();
  // The caller vouches for the first two owner numbers, while the third must equal the header's
  // stream id.
  if (owner_check != std::pair{owner[0], owner[1]} || header.stream_id != owner[2]) return std::nullopt;
  if (format.size() > handle.limits()[4]) return std::nullopt;
  AudioWorkerState& state = *handle.state();
  // Allocated before the lock so a failed allocation leaves the state untouched.
  auto bytes = std::make_shared<const Bytes>(format.begin(), format.end());
  std::optional<AudioTicket> accepted;
  {
    Lock lock(state.mutex);
    AudioWorkerData& data = state.data;
    if (data.closed) return std::nullopt;
    // Format sequences must rise but may skip: after 7, both 7 and 6 are refused and 9 is
    // accepted.
    if (data.last_format_sequence && header.sequence <= *data.last_format_sequence) return std::nullopt;
    // Refusing at the maximum keeps the counter from wrapping and handing out a ticket sequence
    // twice.
    if (data.sequence_counter == UINT64_MAX) return std::nullopt;
    data.last_format_sequence = header.sequence;
    data.sequence_counter += 1;
    data.format_bytes = std::move(bytes);
    data.format_ticket = AudioTicket{
        .owner = handle.marker(),
        .owner_a = owner[0],
        .owner_b = owner[1],
        .worker = handle.token(),
        .key = AudioStreamKey{owner[0], owner[1], header.stream_id, header.generation},
        .sequence = data.sequence_counter,
    };
    data.format_accepted = 1;
    data.sound_enabled = 0;
    data.hold = kHoldHeld;
    reset_audio_intake(data);
    accepted = data.format_ticket;
  }
  state.wake.notify_all();
  return accepted;
}

// Issues a new ticket for the same format by raising its sequence, which makes the previous one
// stale. If the ticket goes from 4 to 5, packets still sent with 4 are refused with code 3. The
// packet ledger is not touched.
std::optional<AudioTicket> ledger_advance(AudioWorkerHandle& handle, const AudioTicket& ticket, uint8_t sound_enabled,
                                          uint8_t hold) {
  AudioWorkerState& state = *handle.state();
  std::optional<AudioTicket> advanced;
  {
    Lock lock(state.mutex);
    AudioWorkerData& data = state.data;
    if (data.closed || data.hold == kHoldNoFormat || data.format_ticket != ticket) return std::nullopt;
    if (data.sequence_counter == UINT64_MAX) return std::nullopt;
    data.sequence_counter += 1;
    data.format_ticket->sequence = data.sequence_counter;
    data.sound_enabled = sound_enabled;
    data.hold = hold;
    reset_audio_intake(data);
    advanced = data.format_ticket;
  }
  state.wake.notify_all();
  return advanced;
}

Expected<void, PacketRefused> submit_audio_packet(AudioWorkerHandle& handle, const AudioTicket& ticket,
                                                  Bytes packet) {
  AudioWorkerState& state = *handle.state();
  const AudioLimits& limits = handle.limits();
  {
    Lock lock(state.mutex);
    AudioWorkerData& data = state.data;
    // Tested before the playing state, so an outdated ticket gets code 3 even while sound is off.
    // Every refusal hands the packet back to the caller.
    if (data.hold == kHoldNoFormat || data.closed || data.format_ticket != ticket) {
      return std::unexpected(PacketRefused{3, std::move(packet)});
    }
    if (data.sound_enabled == 0 || data.hold != kHoldPlay || data.published.failure || packet.size() > limits[1]) {
      return std::unexpected(PacketRefused{2, std::move(packet)});
    }
    // Counts the memory the buffer occupies, not just its contents, and is read before the move
    // empties the packet. With 1,000,000 bytes queued under a limit of 1,048,576, a capacity of
    // 60,000 is refused with code 1.
    uint64_t bytes = packet.capacity();
    if (data.queued_packets >= limits[0] || data.queued_bytes + bytes > limits[1]) {
      return std::unexpected(PacketRefused{1, std::move(packet)});
    }
    data.packets.push_back(std::move(packet));
    data.queued_bytes += bytes;
    data.queued_packets += 1;
  }
  state.wake.notify_all();
  return {};
}

// Drops the format but leaves the worker open, so a format with a higher sequence can still be
// accepted afterwards. Until then, packets and advances are refused.
void set_audio_command(AudioWorkerHandle& handle, uint8_t command) {
  AudioWorkerState& state = *handle.state();
  {
    Lock lock(state.mutex);
    AudioWorkerData& data = state.data;
    if (data.closed) return;
    data.command = command;
    drop_format(data);
    reset_audio_intake(data);
  }
  state.wake.notify_all();
}

void close_audio_worker(AudioWorkerHandle& handle) { close_worker(*handle.state(), kCommandClose); }

// Unlike a close, this also acts on a worker already closed, so one that was told to end but did
// not can still be marked as failed.
void abandon_audio_worker(AudioWorkerState& state) {
  {
    Lock lock(state.mutex);
    AudioWorkerData& data = state.data;
    data.closed = true;
    drop_format(data);
    data.reset_requested = false;
    data.packets.clear();
    data.queued_bytes = 0;
    data.queued_packets = 0;
    data.published.status_stream.reset();
    data.published.clock.reset();
    data.published.status_fresh = 0;
    // The key of the last published status is kept, so the failure still names the stream it
    // concerns.
    data.published.status = AudioStatus{3, 2, kPhaseAbandoned, data.published.status.key};
    data.published.failure = AudioFailure{2, kPhaseAbandoned};
  }
  state.wake.notify_all();
}

}  // namespace corvanta::viewer::audio
