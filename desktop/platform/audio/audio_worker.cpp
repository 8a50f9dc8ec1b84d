/*
 * Runs the audio thread of a viewer: it takes Opus packets from a shared queue, decodes them into
 * a playout buffer and feeds that to the ALSA output in small cycles. On each pass the worker
 * copies a packet and any requested reset out of the shared state under its mutex, then decodes
 * and drives the device without holding it. Results such as clock, counters and failures go back
 * under the mutex, mostly after checking that the stream's ticket is still current. A stream
 * failure leaves the worker waiting for a new format, while a device that cannot be cleared or a
 * missing library closes it for good.
 */
#include "desktop/platform/audio/audio_worker.hpp"

#include <utility>

#include "desktop/core/audio_records.hpp"

namespace corvanta::viewer::audio {

namespace {

using Lock = std::unique_lock<std::mutex>;

// The longest sleep between passes while the device is being fed.
constexpr auto kWakeInterval = std::chrono::milliseconds(5);
// Room for the largest Opus frame in stereo; the same buffer later carries frames from the playout
// buffer to the device.
constexpr size_t kScratchSamples = 2 * kOpusMaxFrames;
constexpr uint8_t kCodeNoFormat = 4;
// The same value as AlsaError::DeviceFailed, so the failure reads alike whether it is named here
// or converted by code_of.
constexpr uint8_t kCodeDeviceFailed = 2;

uint8_t code_of(AlsaError error) { return static_cast<uint8_t>(error); }
uint8_t code_of(desktop::PlayoutError error) { return static_cast<uint8_t>(error); }

// The caller holds the state's mutex. The counters are cleared with the packets, as they describe
// the same queue.
void empty_queue(AudioWorkerData& data) {
  data.packets.clear();
  data.queued_bytes = 0;
  data.queued_packets = 0;
}

// The caller holds the state's mutex. A ticket stops being current when the worker closes, the
// format is withdrawn, or another ticket takes its place.
bool is_current(const AudioWorkerData& data, const AudioTicket& ticket) {
  return !data.closed && data.hold != kHoldNoFormat && data.format_ticket == ticket;
}

// What one pass of the loop copied out of the shared state.
struct Intake {
  bool reset = false;
  std::optional<Bytes> packet;
  std::optional<AudioTicket> ticket;
  std::shared_ptr<const Bytes> format_bytes;
  uint8_t format_accepted = 0;
  uint8_t sound_enabled = 0;
  uint8_t hold = kHoldNoFormat;
  bool closed = false;
  uint8_t command = 0;
};

class Worker {
 public:
  Worker(AudioWorkerState& state, AudioSequenceLedger& ledger, const AudioLimits& limits, AlsaApi alsa,
         std::shared_ptr<const OpusApi> opus, std::chrono::steady_clock::time_point epoch)
      : state_(state),
        ledger_(ledger),
        limits_(limits),
        opus_(std::move(opus)),
        epoch_(epoch),
        scratch_(kScratchSamples, 0.0f),
        playback_(AudioOutput(std::move(alsa), epoch)) {}

  void run() {
    for (;;) {
      Intake in = take_intake(feeding_output());
      // Closing takes precedence: a packet or reset taken in the same pass is not acted on.
      if (in.closed) {
        confirm_silence(in.command);
        return;
      }
      // Adopted before the packet is played, because a reset empties the queue and a packet taken
      // along with it was therefore queued afterwards.
      if (in.reset) adopt(in);
      frames_this_pass_ = 0;
      // The worker's own copies may be out of date by now, so the shared state is asked once more.
      bool playing = ticket_ && sound_enabled_ != 0 && hold_ == kHoldPlay && ticket_is_current(state_, *ticket_);
      if (in.packet && playing) play_packet(*in.packet);
      // The playout buffer is looked up again here because a failed packet tears it down.
      if (playing && playback_.playout) {
        if (output_cycle()) publish_clock();
      }
    }
  }

 private:
  double now() const { return elapsed_since(epoch_).as_seconds(); }

  // Whether the device is being fed, which needs a pass every few
  // milliseconds even when no packet comes; otherwise only the engine's
  // changes and packets wake the worker.
  bool feeding_output() const {
    // A format that was refused leaves no playout buffer, so the worker sleeps until there is work
    // and does not poll.
    return ticket_ && sound_enabled_ != 0 && hold_ == kHoldPlay && playback_.playout.has_value();
  }

  Intake take_intake(bool feeding) {
    Intake in;
    Lock lock(state_.mutex);
    AudioWorkerData& data = state_.data;
    auto has_work = [&] { return data.reset_requested || !data.packets.empty() || data.closed; };
    if (feeding) {
      // Work is checked before waiting, as a notification sent earlier would be missed. Waking too
      // soon does no harm; it merely makes an extra pass.
      if (!has_work()) state_.wake.wait_for(lock, kWakeInterval);
    } else {
      state_.wake.wait(lock, has_work);
    }
    // Cleared under the lock, so one request is adopted once and a later one is not lost.
    in.reset = std::exchange(data.reset_requested, false);
    if (!data.packets.empty()) {
      in.packet = std::move(data.packets.front());
      data.packets.pop_front();
      // Packets are counted by capacity, not size, and the minimum keeps the unsigned total from
      // wrapping below zero.
      data.queued_bytes -= std::min<uint64_t>(data.queued_bytes, in.packet->capacity());
      data.queued_packets -= 1;
    }
    // The stream's values matter only when the worker adopts them.
    if (in.reset && data.hold != kHoldNoFormat && data.format_ticket) {
      in.ticket = data.format_ticket;
      in.format_bytes = data.format_bytes;
      in.format_accepted = data.format_accepted;
      in.sound_enabled = data.sound_enabled;
      in.hold = data.hold;
    }
    in.closed = data.closed;
    in.command = data.command;
    return in;
  }

  // Drops the playout buffer and clears the device; empty when it was left silent.
  std::optional<uint8_t> tear_down() {
    // Rebinding to the same key serves to drain the device; the output keeps its format. Without a
    // playout buffer the worker no longer counts as feeding the device.
    playback_.playout.reset();
    auto cleared = output_rebind(playback_.output, playback_.key);
    if (!cleared) return code_of(cleared.error());
    return std::nullopt;
  }

  void confirm_silence(uint8_t command) {
    // No stream is adopted, so there is no stream key to report a cleared device for, and the
    // status is simply closed.
    if (!ticket_) {
      Lock lock(state_.mutex);
      state_.data.published.status.kind = kStatusClosed;
      return;
    }
    // The device is cleared before the mutex is taken, so others are not held up by it. On success
    // the closing command is echoed as the status code.
    std::optional<uint8_t> failed = tear_down();
    Lock lock(state_.mutex);
    state_.data.published.status = failed ? AudioStatus{kStatusClearFailed, kCodeDeviceFailed, kPhaseOutput, playback_.key}
                                : AudioStatus{kStatusHealthy, command, kPhaseOutput, playback_.key};
  }

  void adopt(const Intake& in) {
    ticket_ = in.ticket;
    sound_enabled_ = in.sound_enabled;
    hold_ = in.hold;
    // The decoder goes even when the new format resembles the old one, so decoding state does not
    // carry over between streams.
    decoder_.reset();
    format_.reset();
    if (ticket_ && in.format_bytes) {
      if (auto code = apply_format(*in.format_bytes, in.format_accepted)) {
        report_stream_failure(state_, *ticket_, kPhaseFormat, *code);
      }
    }
  }

  // The failure code, or nothing when the format plays (or waits to).
  std::optional<uint8_t> apply_format(const Bytes& bytes, uint8_t format_accepted) {
    const AudioTicket& ticket = *ticket_;
    auto format = desktop::decode_audio_format(bytes);
    if (!format || format->stream != ticket.key.stream_id) return 1;
    if (!format->opus) return 0;
    auto decoder = opus_decoder_new(opus_, format->sample_rate, format->channels);
    if (!decoder) return 3;
    decoder_ = std::move(decoder);

    // Stays muted until the new device and playout buffer are in place, so a step that fails on
    // the way leaves the playback silent.
    if (!set_playback_muted(playback_, true)) return kCodeDeviceFailed;
    playback_.playout.reset();
    playback_.bound = false;
    AudioOutput& output = playback_.output;
    output.unconfigure();
    // Drained explicitly because muting does nothing when the playback was muted already.
    if (!output.api().drain()) return kCodeDeviceFailed;
    if (auto opened = alsa_open(output.api(), format->sample_rate, format->channels, limits_[3]); !opened) {
      return code_of(opened.error());
    }
    // Reached only with an open device. After an earlier return the output is unconfigured and
    // refuses writes.
    output.bind(ticket.key);
    output.configure(format->sample_rate, format->channels, limits_[2], limits_[3]);

    desktop::AudioPlayout playout(format->sample_rate, format->channels);
    if (auto limited = playout.set_limits(limits_[2], limits_[3]); !limited) return code_of(limited.error());
    playback_.playout.emplace(std::move(playout));
    playback_.bound = true;
    playback_.key = ticket.key;
    // Unmutes only if sound is enabled and the stream is not held; otherwise the format is ready
    // but silent.
    if (!set_playback_muted(playback_, sound_enabled_ == 0 || hold_ != kHoldPlay)) return kCodeDeviceFailed;
    format_ = std::move(format);

    Lock lock(state_.mutex);
    AudioWorkerData& data = state_.data;
    // The mutex was free while the device opened, so the stream may have been replaced; its
    // success must not be published over the newer one.
    if (is_current(data, ticket)) {
      data.published.status_stream = ticket;
      data.published.status_fresh = 1;
      data.published.status = AudioStatus{kStatusHealthy, format_accepted, 0, ticket.key};
    }
    return std::nullopt;
  }

  // The order matters. The failure is published first, then the device is cleared, and the outcome
  // overwrites the status: healthy if it fell silent, or a closed worker if it did not.
  void fail_stream(uint8_t phase, uint8_t code) {
    report_stream_failure(state_, *ticket_, phase, code);
    report_clear_outcome(state_, *ticket_, tear_down());
  }

  void play_packet(const Bytes& bytes) {
    const AudioTicket& ticket = *ticket_;
    auto packet = desktop::view_audio_packet(bytes);
    if (!packet) return fail_stream(kPhasePacket, 1);
    std::pair pair{packet->stream_id, packet->generation};
    // A packet of another stream or generation is skipped quietly, since it says nothing about
    // this stream's health.
    if (pair != std::pair{ticket.key.stream_id, ticket.key.generation}) return;
    // The sequence number is spent here, before decoding, so a packet that then fails to decode is
    // not accepted a second time.
    if (!ledger_accepts(ledger_, ticket.worker.get(), pair, packet->sequence)) return;
    if (!format_ || !decoder_) return fail_stream(kPhasePacket, kCodeNoFormat);

    // Each frame is decoded into the scratch buffer and appended to a block
    // whose storage the playout buffer handed back, so a steady stream
    // allocates nothing per packet.
    size_t channels = decoder_->channels();
    std::vector<float> block = playback_.playout ? playback_.playout->take_spare_block() : std::vector<float>{};
    for (std::span<const uint8_t> frame : packet->frame_list()) {
      auto decoded = opus_decode_into(*decoder_, frame, std::span(scratch_).first(channels * kOpusMaxFrames));
      // One bad frame fails the stream, and the frames already decoded from this packet are
      // discarded with the block.
      if (!decoded) return fail_stream(kPhasePacket, 3);
      block.insert(block.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*decoded));
    }

    // Decoding took place without the mutex, so the stream is checked again before its sound
    // enters the playout buffer.
    if (!ticket_is_current(state_, ticket)) return;
    push_decoded_block(playback_, ticket.key, std::move(block), static_cast<int64_t>(packet->media_time), now());
    Lock lock(state_.mutex);
    if (state_.data.format_ticket == ticket) state_.data.published.packets_decoded += 1;
  }

  // False when the output failed (already reported).
  bool output_cycle() {
    // Nothing goes to the device while muted, but the cycle counts as successful and the clock is
    // still published.
    if (playback_.muted) {
      std::fill(scratch_.begin(), scratch_.end(), 0.0f);
      return true;
    }
    desktop::AudioPlayout& playout = *playback_.playout;
    // Copies due sound into the scratch buffer under a lease, which is then either dropped or
    // committed with what the device really took.
    auto lease = playout.fill(scratch_);
    if (!lease) return output_failed(code_of(lease.error()));
    if (lease->placed == 0) {
      if (!playout.drop_lease(*lease)) return output_failed(4);
      return true;
    }
    size_t samples = lease->placed * playout.channels();
    auto written = output_write_block(playback_.output, playback_.key, std::span(scratch_).first(samples));
    if (!written) {
      // A repaired xrun is not a failure. The device lost its queue but is ready again, so the
      // playout buffer is told of the reset and the stream goes on.
      if (written.error() == AlsaError::XrunRepaired) {
        playout.drop_lease(*lease);
        playout.device_reset(now());
        return true;
      }
      playout.flush();
      return output_failed(code_of(written.error()));
    }
    // The device may take less than was placed. The count and the position of the first frame are
    // what lets device positions be mapped back to media time.
    if (auto committed = playout.commit(*lease, written->frames, written->position_before, now()); !committed) {
      playout.flush();
      return output_failed(code_of(committed.error()));
    }
    frames_this_pass_ += written->frames;
    return true;
  }

  bool output_failed(uint8_t code) {
    fail_stream(kPhaseOutput, code);
    return false;
  }

  void publish_clock() {
    auto position = output_play_position(playback_.output);
    if (!position) {
      output_failed(code_of(position.error()));
      return;
    }
    desktop::AudioPlayout& playout = *playback_.playout;
    double at = position->at.as_seconds();
    auto write_end = playout.last_write_end();
    // An underrun needs both an empty playout buffer and a device that has played up to the last
    // write. With the last write ending at 960, a play position of 660 is not one yet, but 960 is.
    if (playout.queued_frames() == 0 && write_end && position->frames >= static_cast<double>(*write_end)) {
      playout.underrun(at);
    }
    auto media_time = playout.media_time_at(position->frames);

    Lock lock(state_.mutex);
    AudioWorkerData& data = state_.data;
    // A replaced stream must not publish its clock or its played frames over those of its
    // successor.
    if (!is_current(data, *ticket_)) return;
    data.published.status_stream = *ticket_;
    data.published.status_fresh = 1;
    // When the position maps to no media time the clock is cleared, so an old sample does not
    // linger.
    data.published.clock = media_time ? std::optional(ClockSample{*media_time, position->at}) : std::nullopt;
    data.published.frames_played += frames_this_pass_;
  }

  // State, ledger and limits are held by reference and must outlive the worker.
  AudioWorkerState& state_;
  AudioSequenceLedger& ledger_;
  const AudioLimits& limits_;
  std::shared_ptr<const OpusApi> opus_;
  std::chrono::steady_clock::time_point epoch_;
  std::vector<float> scratch_;
  std::optional<OpusDecoder> decoder_;
  std::optional<desktop::AudioFormat> format_;
  std::optional<AudioTicket> ticket_;
  uint8_t sound_enabled_ = 0;
  uint8_t hold_ = kHoldNoFormat;
  uint64_t frames_this_pass_ = 0;
  // Declared last so the device closes before the decoder's library goes.
  AudioPlayback playback_;
};

}  // namespace

AudioBackends system_audio_backends() {
  return AudioBackends{
      .load_alsa = [](const std::string& device) { return load_alsa(device); },
      .load_opus = [] { return load_opus(kOpusLibrary); },
  };
}

// Decides under the ledger's mutex whether a packet may play. A worker that is no longer the
// current one is refused, so it cannot advance the sequence for its successor. After sequence 10
// of a pair, 10 is refused and 15 accepted, gaps being allowed; a different pair may start again
// at 1.
bool ledger_accepts(AudioSequenceLedger& ledger, const AudioWorkerToken* token, std::pair<uint32_t, uint32_t> pair,
                    uint64_t sequence) {
  std::lock_guard lock(ledger.mutex);
  if (!ledger.current || ledger.current->token.get() != token) return false;
  // A new stream pair restarts sequencing; within one pair, only newer packets play.
  if (ledger.stream_pair != pair) {
    ledger.stream_pair = pair;
  } else if (ledger.last_sequence && sequence <= *ledger.last_sequence) {
    return false;
  }
  ledger.last_sequence = sequence;
  return true;
}

// The caller holds the mutex, and must itself wake the worker, as nothing is notified here.
// Emptying the queue keeps packets of the old stream from meeting the new format.
void reset_audio_intake(AudioWorkerData& data) {
  data.reset_requested = true;
  empty_queue(data);
  data.published.status.kind = kStatusIdle;
  data.published.status_stream.reset();
  data.published.clock.reset();
  data.published.failure.reset();
  data.published.status_fresh = 0;
}

// The answer can be out of date as soon as the lock is released, so code that publishes checks
// again under its own lock.
bool ticket_is_current(AudioWorkerState& state, const AudioTicket& ticket) {
  Lock lock(state.mutex);
  return is_current(state.data, ticket);
}

void report_stream_failure(AudioWorkerState& state, const AudioTicket& ticket, uint8_t phase, uint8_t code) {
  Lock lock(state.mutex);
  AudioWorkerData& data = state.data;
  // A late report about a replaced stream is dropped, so it cannot empty the new stream's queue.
  // The worker itself stays open for another format.
  if (!is_current(data, ticket)) return;
  data.published.clock.reset();
  data.published.status_fresh = 0;
  data.published.failure = AudioFailure{code, phase};
  data.published.status.kind = kStatusIdle;
  empty_queue(data);
}

// Unlike a stream failure this needs no ticket: it closes the worker whatever stream is set.
void fail_audio_worker(AudioWorkerState& state, uint8_t phase, uint8_t code) {
  Lock lock(state.mutex);
  AudioWorkerData& data = state.data;
  data.published.clock.reset();
  data.published.status_fresh = 0;
  data.published.failure = AudioFailure{code, phase};
  data.published.status.kind = kStatusClosed;
  data.closed = true;
  empty_queue(data);
}

// A success counts only for the current stream, but a failure to clear takes effect even if the
// ticket has been replaced, because the worker shares one device between its streams.
void report_clear_outcome(AudioWorkerState& state, const AudioTicket& ticket, std::optional<uint8_t> code) {
  Lock lock(state.mutex);
  AudioWorkerData& data = state.data;
  if (is_current(data, ticket)) {
    data.published.status = code ? AudioStatus{kStatusClearFailed, *code, kPhaseClear, data.published.status.key}
                       : AudioStatus{kStatusHealthy, 2, kPhaseClear, ticket.key};
  }
  if (!code) return;
  // Sound may still be coming out of the device: the worker stops for good.
  data.published.status = AudioStatus{kStatusClearFailed, *code, kPhaseClear, data.published.status.key};
  data.published.failure = AudioFailure{*code, kPhaseClear};
  data.closed = true;
  data.hold = kHoldNoFormat;
  data.published.status_fresh = 0;
  data.published.clock.reset();
  empty_queue(data);
}

void push_decoded_block(AudioPlayback& playback, const AudioStreamKey& key, std::vector<float> samples,
                        int64_t media_time_us, double now) {
  // Late or unwanted sound is dropped without an error: for another key, while muted, or when
  // there is no playout buffer.
  if (!playback.bound || playback.key != key || playback.muted || !playback.playout) return;
  playback.playout->observe_arrival(media_time_us, now);
  playback.playout->push(std::move(samples), media_time_us, now);
}

Expected<void, AlsaError> set_playback_muted(AudioPlayback& playback, bool muted) {
  // Asking for the present state must not disturb sound already queued, which a real change
  // discards both in the device and in the playout buffer.
  if (muted == playback.muted) return {};
  // If the device cannot be drained, the recorded state stays as it was and the playout buffer is
  // not flushed.
  if (auto set = output_set_muted(playback.output, muted); !set) return set;
  playback.muted = muted;
  if (playback.playout) playback.playout->flush();
  return {};
}

// Body of the audio thread. Both libraries are loaded up front, and the phase tells which one was
// missing. The device is opened only when a format is applied, so a device that will not open
// fails that stream and not the whole worker.
void run_audio_output(AudioWorkerState& state, AudioSequenceLedger& ledger, const AudioLimits& limits,
                      std::chrono::steady_clock::time_point epoch, const AudioBackends& backends) {
  auto alsa = backends.load_alsa("default");
  if (!alsa) return fail_audio_worker(state, kPhaseAlsaLibrary, 0);
  auto opus = backends.load_opus();
  if (!opus) return fail_audio_worker(state, kPhaseOpusLibrary, 0);
  Worker worker(state, ledger, limits, std::move(*alsa), std::move(*opus), epoch);
  worker.run();
}

}  // namespace corvanta::viewer::audio
