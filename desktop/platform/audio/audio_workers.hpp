#pragma once
// Starting audio workers under the engine's admission limit, the operations
// through which the engine feeds and steers one, and giving one up.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/named_thread.hpp"
#include "desktop/platform/audio/audio_worker.hpp"

namespace corvanta::viewer::audio {

inline constexpr uint64_t kMaxLiveAudioWorkers = 8;

// Counts worker threads that exist, from start until their body returns.
struct AudioAdmission {
  explicit AudioAdmission(uint64_t limit = kMaxLiveAudioWorkers) : limit(limit) {}
  std::atomic<uint64_t> live{0};
  const uint64_t limit;
};

// What the thread wrapper leaves for whoever joins it.
struct AudioThreadEnd {
  std::atomic<bool> finished{false};
  std::atomic<bool> panicked{false};
};

class AudioWorkerHandle {
 public:
  AudioWorkerHandle(std::array<uint64_t, 3> owner, std::shared_ptr<const void> marker,
                    std::shared_ptr<const AudioWorkerToken> token, std::shared_ptr<AudioWorkerState> state,
                    AudioLimits limits, NamedThread thread, std::shared_ptr<AudioThreadEnd> end);
  AudioWorkerHandle(AudioWorkerHandle&&) noexcept = default;
  AudioWorkerHandle& operator=(AudioWorkerHandle&&) = delete;
  // A handle dropped without retirement closes its worker and lets the thread end alone.
  ~AudioWorkerHandle();

  const std::array<uint64_t, 3>& owner() const { return owner_; }
  const std::shared_ptr<AudioWorkerState>& state() const { return state_; }
  const AudioLimits& limits() const { return limits_; }
  const std::shared_ptr<const void>& marker() const { return marker_; }
  const std::shared_ptr<const AudioWorkerToken>& token() const { return token_; }
  bool thread_finished() const { return end_->finished.load(std::memory_order_acquire); }
  // Joins the thread; true when its body ended by an exception.
  bool join();

 private:
  std::array<uint64_t, 3> owner_;
  std::shared_ptr<const void> marker_;
  std::shared_ptr<const AudioWorkerToken> token_;
  std::shared_ptr<AudioWorkerState> state_;
  AudioLimits limits_;
  NamedThread thread_;
  std::shared_ptr<AudioThreadEnd> end_;
};

// Starts the worker thread; tests make it fail.
using AudioThreadStarter = std::function<Expected<NamedThread, std::string>(std::function<void()>)>;

struct AudioWorkerStart {
  std::array<uint64_t, 3> owner;
  std::shared_ptr<AudioAdmission> admission;
  std::shared_ptr<AudioSequenceLedger> ledger;
  AudioLimits limits = kEngineAudioLimits;
  std::chrono::steady_clock::time_point epoch;
  std::shared_ptr<const void> marker;
  AudioBackends backends = system_audio_backends();
  AudioThreadStarter start_thread = [](std::function<void()> body) {
    return start_named_thread("viewer-audio", std::move(body));
  };
};

IoResult<AudioWorkerHandle> spawn_audio_workers(AudioWorkerStart start);

AudioWorkerSnapshot audio_worker_snapshot(const AudioWorkerHandle& handle);

struct AudioFormatHeader {
  uint32_t stream_id = 0;
  uint64_t sequence = 0;  // the engine's own format sequence
  uint32_t generation = 0;
};

// A new format stays silent (held, sound off) until the engine releases it.
std::optional<AudioTicket> accept_audio_format(AudioWorkerHandle& handle, std::pair<uint64_t, uint64_t> owner_check,
                                               const AudioFormatHeader& header, std::span<const uint8_t> format);
std::optional<AudioTicket> ledger_advance(AudioWorkerHandle& handle, const AudioTicket& ticket, uint8_t sound_enabled,
                                          uint8_t hold);

struct PacketRefused {
  uint8_t code = 0;  // 1 queue full, 2 not playing now, 3 stale ticket
  Bytes packet;
};
Expected<void, PacketRefused> submit_audio_packet(AudioWorkerHandle& handle, const AudioTicket& ticket,
                                                  Bytes packet);
void set_audio_command(AudioWorkerHandle& handle, uint8_t command);
void close_audio_worker(AudioWorkerHandle& handle);
// Gives a worker up without its cooperation: the device's silence is unknown.
void abandon_audio_worker(AudioWorkerState& state);

}  // namespace corvanta::viewer::audio
