#pragma once
// The "viewer-preferences" worker: the only thread that reads and writes the
// viewer preferences files. The GTK thread registers a host and gets a
// ticket, polls it until the host's settings are loaded, submits changes and
// releases the ticket; none of these waits for the disk, and all but
// registration only try the lock once. Saves are debounced per host so a
// burst of changes is written once; at stop every pending save is written.
//
// The four flags are shared by every viewer (the latest change wins); only
// the quality is kept per host.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/named_thread.hpp"
#include "desktop/core/host_key.hpp"
#include "desktop/core/viewer_settings.hpp"

namespace corvanta::viewer {

inline constexpr size_t kPreferenceEntryLimit = 64;
inline constexpr auto kPreferenceSaveDelay = std::chrono::milliseconds(30);

// Why an operation did not do its work; the numbers are the codes of log texts.
enum class PreferenceRefusal : uint8_t { Busy = 0, Closed = 1, InvalidKey = 2, Capacity = 3, Stale = 4, NotReady = 5 };
// Success, in the same one-byte code space.
inline constexpr uint8_t kPreferenceAccepted = 255;

using PreferenceAnswer = Expected<void, PreferenceRefusal>;
uint8_t preference_code(const PreferenceAnswer& answer);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The engine's handle on one host's entry. It matches the entry only while
// the entry has the same generation and the very same cancel flag.
struct PreferenceTicket {
  HostKey key;
  CancelFlag cancel;
  uint64_t generation = 0;
};

struct EntryState {
  enum class Kind : uint8_t { Loading, Loaded, Failed };
  Kind kind = Kind::Loading;
  ViewerSettings settings;  // when Loaded
  std::string error;        // when Failed
  friend bool operator==(const EntryState&, const EntryState&) = default;
};

struct SaveState {
  enum class Kind : uint8_t { Idle, Pending, Failed };
  Kind kind = Kind::Idle;
  std::string error;  // when Failed
  friend bool operator==(const SaveState&, const SaveState&) = default;
};

struct PreferenceStatus {
  EntryState state;
  SaveState save;
};

// A host whose last save failed, as the stop reports it.
struct SaveFailure {
  std::string instance;
  std::string peer;
  std::string error;
  friend bool operator==(const SaveFailure&, const SaveFailure&) = default;
  // SaveFailure { instance: "…", peer: "…", error: "…" }
  std::string text() const;
};

// The state shared by the engine side and the worker thread.
class PreferenceShared;
std::shared_ptr<PreferenceShared> make_preference_shared(std::filesystem::path cache, Clock& clock);

Expected<PreferenceTicket, PreferenceRefusal> register_preference_entry(PreferenceShared& shared,
                                                                        std::string_view mesh_id,
                                                                        std::string_view peer_id);
Expected<PreferenceStatus, PreferenceRefusal> poll_preference_entry(PreferenceShared& shared,
                                                                    const PreferenceTicket& ticket);
PreferenceAnswer submit_viewer_settings(PreferenceShared& shared, const PreferenceTicket& ticket,
                                        const ViewerSettings& settings);
PreferenceAnswer release_preference_ticket(PreferenceShared& shared, const PreferenceTicket& ticket);
PreferenceAnswer forget_mesh_preferences(PreferenceShared& shared, std::string_view mesh_id);
// Makes the engine side answer Closed and every pending save due at once.
void close_preferences(PreferenceShared& shared);

// The worker's steps, run in a loop by the thread (and one by one by tests).
struct PreferenceWork {
  enum class Kind : uint8_t { Load, Save };
  Kind kind = Kind::Load;
  HostKey key;
  CancelFlag cancel;
  uint64_t generation = 0;
  ViewerSettings snapshot;  // Save: what to write
  uint64_t sequence = 0;    // Save: the snapshot's save sequence
};
struct PreferenceScan {
  std::optional<PreferenceWork> work;
  bool finished = false;       // closing and nothing left to do
  // When nothing was picked: the latest time to look again; none while no
  // save waits, since every request and change wakes the worker itself.
  std::optional<Clock::Instant> wake_at;
};
struct PreferenceOutcome {
  IoResult<ViewerSettings> settings;
  bool stored = false;  // a load that found stored flags
};
PreferenceScan scan_preference_work(PreferenceShared& shared);
PreferenceOutcome perform_preference_work(const PreferenceShared& shared, const PreferenceWork& work);
void record_preference_work(PreferenceShared& shared, const PreferenceWork& work, const PreferenceOutcome& outcome);

struct WorkerPanic {
  std::string message;
};

// The handle the engine keeps. Dropped while it still owns the thread, it
// closes the worker and lets it finish its pending saves on its own.
class PreferenceWorker {
 public:
  PreferenceWorker(std::shared_ptr<PreferenceShared> shared, NamedThread thread,
                   std::shared_ptr<std::optional<WorkerPanic>> panic);
  PreferenceWorker(PreferenceWorker&&) noexcept = default;
  PreferenceWorker& operator=(PreferenceWorker&&) = delete;
  ~PreferenceWorker();

  PreferenceShared& shared() const { return *shared_; }

 private:
  friend Expected<std::vector<SaveFailure>, WorkerPanic> stop_preferences_worker(PreferenceWorker& worker);
  std::shared_ptr<PreferenceShared> shared_;
  NamedThread thread_;
  std::shared_ptr<std::optional<WorkerPanic>> panic_;
};

// Starts the thread "viewer-preferences" over the files below `cache`.
IoResult<PreferenceWorker> spawn_preferences_worker(const std::filesystem::path& cache,
                                                    Clock& clock = SystemClock::instance());

// Closes the worker, waits for it (every earlier submission is then written
// or failed) and lists the hosts whose last save failed, in key order.
Expected<std::vector<SaveFailure>, WorkerPanic> stop_preferences_worker(PreferenceWorker& worker);

}  // namespace corvanta::viewer
