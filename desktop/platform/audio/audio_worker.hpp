#pragma once
// One remote host's sound on its own thread ("viewer-audio"): format bytes
// and packets handed over by the viewer engine are decoded, queued in the
// playout buffer, written to ALSA without blocking, and turned into the audio
// clock that video follows. Everything the engine sees is published into the
// shared AudioWorkerState.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/audio_playout.hpp"
#include "desktop/core/wire_bytes.hpp"
#include "desktop/platform/audio/audio_output.hpp"
#include "desktop/platform/audio/opus_codec.hpp"

namespace corvanta::viewer::audio {

using desktop::Bytes;

// Marks one worker; tickets carry its identity.
struct AudioWorkerToken {};

struct AudioTicket {
  std::shared_ptr<const void> owner;  // the engine's marker shared by all its workers
  uint64_t owner_a = 0;
  uint64_t owner_b = 0;
  std::shared_ptr<const AudioWorkerToken> worker;
  AudioStreamKey key;
  uint64_t sequence = 0;
  friend bool operator==(const AudioTicket&, const AudioTicket&) = default;
};

// Limits: 0 packets waiting, 1 bytes waiting (also the largest packet), 2
// playout blocks, 3 playout bytes and ALSA budget, 4 bytes of a format record.
using AudioLimits = std::array<uint64_t, 5>;
inline constexpr AudioLimits kEngineAudioLimits = {16, 1'048'576, 128, 1'048'576, 65'568};

// Failure phases.
enum : uint8_t {
  kPhaseAlsaLibrary = 0,
  kPhaseOpusLibrary = 1,
  kPhaseFormat = 2,
  kPhasePacket = 3,
  kPhaseOutput = 4,
  kPhaseClear = 5,
  kPhaseAbandoned = 6,
};

// Hold values.
enum : uint8_t { kHoldPlay = 0, kHoldHeld = 1, kHoldNoFormat = 2 };

inline constexpr uint8_t kCommandCreated = 1;
inline constexpr uint8_t kCommandClose = 3;

// Status kinds: closed, idle, healthy (playing or cleared), and a clear or
// teardown that failed and left the device's silence unknown.
enum : uint8_t { kStatusClosed = 0, kStatusIdle = 1, kStatusHealthy = 2, kStatusClearFailed = 3 };

struct AudioStatus {
  uint8_t kind = kStatusClosed;
  uint8_t detail = 0;
  uint8_t phase = 0;
  AudioStreamKey key;
  friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};

struct AudioFailure {
  uint8_t code = 0;
  uint8_t phase = 0;
  friend bool operator==(const AudioFailure&, const AudioFailure&) = default;
};

struct ClockSample {
  double media_time_us = 0;
  AudioTimestamp at;
  friend bool operator==(const ClockSample&, const ClockSample&) = default;
};

// What the worker publishes for the engine to read.
struct AudioWorkerSnapshot {
  std::optional<AudioTicket> status_stream;
  AudioStatus status;
  uint64_t frames_played = 0;
  uint64_t packets_decoded = 0;
  std::optional<ClockSample> clock;
  std::optional<AudioFailure> failure;
  uint8_t status_fresh = 0;
};

struct AudioWorkerData {
  std::optional<uint64_t> last_format_sequence;
  std::deque<Bytes> packets;
  uint64_t queued_bytes = 0;
  uint64_t queued_packets = 0;
  AudioWorkerSnapshot published;
  std::optional<AudioTicket> format_ticket;
  std::shared_ptr<const Bytes> format_bytes;
  uint8_t format_accepted = 0;
  uint8_t sound_enabled = 0;
  uint8_t hold = kHoldNoFormat;
  uint64_t sequence_counter = 0;
  bool reset_requested = false;
  bool closed = false;
  uint8_t command = kCommandCreated;
};

// Shared by the worker thread, the engine's handle and the retirement thread.
struct AudioWorkerState {
  std::mutex mutex;
  std::condition_variable wake;
  AudioWorkerData data;
};

// One per remote host: only the newest worker of the host plays, and packets
// play in sequence order.
struct AudioSequenceLedger {
  explicit AudioSequenceLedger(std::array<uint64_t, 3> owner) : owner(owner) {}

  struct Current {
    std::shared_ptr<const AudioWorkerToken> token;
    std::shared_ptr<AudioWorkerState> state;
  };
  std::mutex mutex;
  const std::array<uint64_t, 3> owner;
  std::optional<Current> current;
  std::optional<std::pair<uint32_t, uint32_t>> stream_pair;
  std::optional<uint64_t> last_sequence;
};

// Whether a packet with this header may play: the ledger's sequence check.
bool ledger_accepts(AudioSequenceLedger& ledger, const AudioWorkerToken* token, std::pair<uint32_t, uint32_t> pair,
                    uint64_t sequence);

// How a worker reaches its libraries; tests load missing names or hand in a
// table of fake device entry points.
struct AudioBackends {
  std::function<std::optional<AlsaApi>(const std::string& device)> load_alsa;
  std::function<Expected<std::shared_ptr<const OpusApi>, std::string>()> load_opus;
};
AudioBackends system_audio_backends();

// What a worker's intake leaves behind when the engine changes its stream.
void reset_audio_intake(AudioWorkerData& data);

bool ticket_is_current(AudioWorkerState& state, const AudioTicket& ticket);
void report_stream_failure(AudioWorkerState& state, const AudioTicket& ticket, uint8_t phase, uint8_t code);
void fail_audio_worker(AudioWorkerState& state, uint8_t phase, uint8_t code);
// `code` empty: the device was left silent.
void report_clear_outcome(AudioWorkerState& state, const AudioTicket& ticket, std::optional<uint8_t> code);

// The worker's binding of the output to the stream it plays.
struct AudioPlayback {
  explicit AudioPlayback(AudioOutput output) : output(std::move(output)) {}
  bool bound = false;
  AudioStreamKey key;
  std::optional<desktop::AudioPlayout> playout;
  bool muted = false;
  AudioOutput output;
};

void push_decoded_block(AudioPlayback& playback, const AudioStreamKey& key, std::vector<float> samples,
                        int64_t media_time_us, double now);
Expected<void, AlsaError> set_playback_muted(AudioPlayback& playback, bool muted);

// The thread body; returns when the worker ends.
void run_audio_output(AudioWorkerState& state, AudioSequenceLedger& ledger, const AudioLimits& limits,
                      std::chrono::steady_clock::time_point epoch, const AudioBackends& backends);

}  // namespace corvanta::viewer::audio
