#pragma once
// Each viewed host's sound follows its stream: the table binds an audio
// worker when sound is wanted and possible, feeds it the host's packets,
// stops its output when the stream changes under it, and hands workers that
// are done to the retirement thread. A worker whose native clear failed means
// silence can no longer be promised; the table remembers that for good.
//
// GTK main thread only; workers are reached through their shared state.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/host_key.hpp"
#include "desktop/platform/audio/audio_retirer.hpp"
#include "desktop/platform/audio/audio_workers.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {

// The stream a host's records came from: its session and that session's
// generation.
struct AudioStreamIdentity {
  SessionTokenRef token;
  uint64_t generation = 0;
  friend bool operator==(const AudioStreamIdentity& a, const AudioStreamIdentity& b) {
    return a.token.get() == b.token.get() && a.generation == b.generation;
  }
};

// A worker's state as the table reads it: running, cleared (its thread
// ended and left the device silent), or its native clear or destruction
// failed; error `kNoAudioFailure` while it reported no failure.
inline constexpr uint8_t kWorkerRunning = 1;
inline constexpr uint8_t kWorkerCleared = 2;
inline constexpr uint8_t kWorkerClearFailed = 3;
struct AudioWorkerStatus {
  uint8_t state = kWorkerRunning;
  uint8_t error = desktop::kNoAudioFailure;
};
AudioWorkerStatus audio_worker_status(const audio::AudioWorkerHandle& worker);

// Starts a worker for (session generation, audio generation, stream id) on
// the host's ledger.
using AudioWorkerFactory = std::function<IoResult<audio::AudioWorkerHandle>(
    const std::array<uint64_t, 3>& owner, std::shared_ptr<audio::AudioSequenceLedger> ledger)>;

struct AudioWorkerSlot {
  audio::AudioWorkerHandle worker;
  bool active = true;
};

struct HostAudio {
  AudioStreamIdentity stream;
  std::optional<desktop::daemon_record::StreamDescription> description;
  uint32_t highest_sequence = 0;
  std::optional<desktop::Bytes> format;  // the last valid format record; none while invalid or absent
  std::optional<audio::AudioWorkerHandle> worker;
  std::array<uint64_t, 3> worker_owner{};
  std::shared_ptr<audio::AudioSequenceLedger> ledger;
  std::optional<audio::AudioTicket> sink;
  uint64_t sink_sequence = 0;
  uint8_t output_state = 2;  // 0 off, 1 on, 2 no output
  bool muted = false;
  bool restart_needed = false;
  bool held = false;
  bool started = false;
  uint64_t dropped_packets = 0;
};

// A record of a host's stream as the audio table sees it: a record with its
// kind and payload, or the end of the stream with its code.
struct AudioRouted {
  HostKey host;
  AudioStreamIdentity stream;
  const DesktopRecord* record = nullptr;  // none: the stream ended
  uint8_t end_code = 0;
};

class ViewerAudioTable {
 public:
  ViewerAudioTable(AudioWorkerFactory factory, std::optional<audio::AudioRetireSender> retire)
      : factory_(std::move(factory)), retire_(std::move(retire)) {}

  void route_audio_record(const AudioRouted& routed);
  void end_host_audio(const HostKey& host, const AudioStreamIdentity& stream, uint8_t code);
  void retire_host_audio(const HostKey& host);
  // At exit: every host's worker goes to the retiring list.
  void retire_all_audio();
  void sweep_retiring_audio();
  void update_host_audio(const HostKey& host, const AudioStreamIdentity& session, uint64_t audio_generation,
                         bool settings_audio, bool resume, bool muted);

  // Holds the host's output for the rest of its stream: ends it with code 2
  // once; a new stream's entry starts clear.
  void stop_host_audio(const HostKey& host);
  // The hosts with an entry, in the table's order, into `out` (replacing it).
  void collect_hosts(std::vector<HostKey>& out) const;

  bool audio_clear_failed() const { return clear_failed_; }
  // No host plays and no worker retires.
  bool idle() const { return entries_.empty() && retiring_.empty(); }
  const HostAudio* entry(const HostKey& host) const;
  const std::vector<AudioWorkerSlot>& retiring() const { return retiring_; }
  // At exit: the workers still retiring and the retirement channel.
  std::vector<AudioWorkerSlot> take_retiring() { return std::exchange(retiring_, {}); }
  std::optional<audio::AudioRetireSender> take_retire_sender() { return std::exchange(retire_, std::nullopt); }

 private:
  void stop_output(HostAudio& entry, uint8_t reason);
  void retire_worker(HostAudio& entry);

  AudioWorkerFactory factory_;
  std::optional<audio::AudioRetireSender> retire_;
  std::vector<AudioWorkerSlot> retiring_;
  std::map<HostKey, HostAudio> entries_;
  bool clear_failed_ = false;
};

}  // namespace corvanta::viewer
