/*
 * Loads and saves viewer settings on a background thread, with a mutex-guarded table of entries
 * between it and the engine. The engine registers a host, polls until it is loaded and submits
 * changes, which get a sequence number and a deadline. The thread takes one due job, does the file
 * work without the lock and records the outcome. Flags are shared by all hosts while quality is
 * per host, so the two are combined at each step. Generation and cancel flag decide whether a
 * ticket or finished job still matches its entry.
 */
#include "desktop/platform/preferences/preference_worker.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>

#include "core/base/json.hpp"
#include "core/base/utf8.hpp"
#include "core/config/instance_name.hpp"
#include "desktop/platform/preferences/preference_files.hpp"

namespace corvanta::viewer {

namespace {

// Linux thread names hold 15 bytes: "viewer-preferences" cut to fit.
constexpr char kThreadName[] = "viewer-preferences";
// Both limits count bytes, not characters: a peer id made of two-byte letters can hold 128 of
// them.
constexpr size_t kMeshIdLimit = 128;
constexpr size_t kPeerIdLimit = 256;

// One host's row: what polls report (`state`, `save`) and the work still to do (`load_requested`,
// `deadline`, `pending`).
struct PreferenceEntry {
  EntryState state;
  SaveState save;
  // Set while a save waits. The scan clears it when it takes the job, so it is also empty while
  // the write runs.
  std::optional<Clock::Instant> deadline;
  uint64_t snapshot_sequence = 0;
  ViewerSettings pending;
  CancelFlag cancel;
  uint64_t generation = 0;
  uint64_t latest_sequence = 0;
  // A new entry is loaded by the first scan that reaches it. The scan clears this and nothing sets
  // it again.
  bool load_requested = true;

  // Compares the flag pointers, not their values. A host registered again gets a new flag and
  // generation, so tickets for its earlier entry match neither.
  bool same_as(const PreferenceTicket& ticket) const {
    return generation == ticket.generation && cancel == ticket.cancel;
  }
  bool live_for(const PreferenceTicket& ticket) const { return same_as(ticket) && !cancel->load(); }
};

struct PreferenceData {
  std::map<HostKey, PreferenceEntry> entries;
  uint64_t ticket_counter = 0;
  // Sequence of the save whose flags are in `stored`; 0 while that is empty or came from a load.
  uint64_t stored_sequence = 0;
  // Counts across all hosts, so sequences also order flag changes made in different viewers.
  uint64_t save_counter = 0;
  // The shared flags last read from or written to the global file, with the
  // quality of the host that read or wrote them.
  std::optional<ViewerSettings> stored;
};

}  // namespace

// Held by shared_ptr from both the engine's handle and the thread, so it lives until the last of
// them lets go. `mutex` guards `data` and `poisoned`; `closing` can be read without it.
class PreferenceShared {
 public:
  PreferenceShared(std::filesystem::path cache_dir, Clock& clock_ref) : cache(std::move(cache_dir)), clock(&clock_ref) {}

  const std::filesystem::path cache;
  // Borrowed, so it must outlive the thread, including one the destructor has detached.
  Clock* const clock;
  std::mutex mutex;
  bool poisoned = false;  // a holder failed while changing `data`
  PreferenceData data;
  std::condition_variable wake;
  std::atomic<bool> closing{false};
};

namespace {

// The lock over the shared data; a holder that leaves by an exception marks
// the data as possibly half-changed.
class Locked {
 public:
  // Notes how many exceptions are already in flight, so a lock taken during unwinding is not
  // mistaken for one whose holder failed.
  Locked(PreferenceShared& shared, std::unique_lock<std::mutex> lock)
      : shared_(&shared), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
  // A moved-from unique_lock owns nothing, so the source's destructor cannot mark the data.
  Locked(Locked&&) noexcept = default;
  ~Locked() {
    // Runs before `lock_` is destroyed, so the mutex is still held when the mark is written. After
    // an explicit unlock() nothing is marked.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) shared_->poisoned = true;
  }
  PreferenceData& operator*() { return shared_->data; }
  PreferenceData* operator->() { return &shared_->data; }
  std::unique_lock<std::mutex>& lock() { return lock_; }
  void unlock() { lock_.unlock(); }

 private:
  PreferenceShared* shared_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// The worker keeps using the data after a failed holder; the engine does not.
Locked lock_for_worker(PreferenceShared& shared) { return Locked(shared, std::unique_lock(shared.mutex)); }

// Registration blocks; polls, submissions and releases only try, and answer Busy when the lock is
// taken.
enum class Wait : uint8_t { Try, Block };
Expected<Locked, PreferenceRefusal> lock_for_engine(PreferenceShared& shared, Wait wait) {
  // Tested before the lock, so a closed worker is reported as such even while the mutex is held.
  if (shared.closing.load()) return std::unexpected(PreferenceRefusal::Closed);
  std::unique_lock lock(shared.mutex, std::defer_lock);
  if (wait == Wait::Block) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return std::unexpected(PreferenceRefusal::Busy);
  }
  if (shared.poisoned) return std::unexpected(PreferenceRefusal::Closed);
  return Locked(shared, std::move(lock));
}

// The id becomes a folder name, and open_mesh_preferences_dir relies on parse_instance_name having
// accepted it. Checking at registration covers the later loads and saves.
bool valid_mesh_id(std::string_view mesh_id) {
  return mesh_id.size() <= kMeshIdLimit && config::parse_instance_name(mesh_id).has_value();
}

// The peer id becomes a member name in a file every viewer shares: no
// control characters (C0, DEL, C1), and valid UTF-8 so the file stays JSON.
bool valid_peer_id(std::string_view peer_id) {
  // Validity is settled first because the loop depends on it: C2 is then certainly a lead byte
  // followed by 80..BF. So C2 85 is refused below, while C2 A9 passes.
  if (peer_id.empty() || peer_id.size() > kPeerIdLimit || !utf8::is_valid(peer_id)) return false;
  for (size_t i = 0; i < peer_id.size(); ++i) {
    auto byte = static_cast<unsigned char>(peer_id[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < peer_id.size() && static_cast<unsigned char>(peer_id[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// The shared flags in effect: the newest accepted change not yet stored,
// else what the global file holds.
std::optional<ViewerSettings> current_global_preferences(const PreferenceData& data) {
  const PreferenceEntry* newest = nullptr;
  for (const auto& [key, entry] : data.entries) {
    if (entry.cancel->load() || entry.state.kind != EntryState::Kind::Loaded) continue;
    // Failed saves still count, as their change is in effect though not on disk. A change at or
    // below the stored sequence has been overtaken: once sequence 5 is stored, another host's
    // pending 4 no longer supplies the flags.
    if (entry.save.kind == SaveState::Kind::Idle || entry.latest_sequence <= data.stored_sequence) continue;
    if (!newest || entry.latest_sequence > newest->latest_sequence) newest = &entry;
  }
  if (newest) return newest->state.settings;
  return data.stored;
}

ViewerSettings flags_in_effect(const PreferenceData& data) {
  return current_global_preferences(data).value_or(ViewerSettings{});
}

PreferenceEntry* find_entry(PreferenceData& data, const PreferenceTicket& ticket) {
  auto found = data.entries.find(ticket.key);
  return found == data.entries.end() ? nullptr : &found->second;
}

// Hands out at most one job, in key order, and clears its request or deadline so it is not taken
// twice. Without a job it reports the earliest deadline to sleep until. The caller must hold the
// lock.
PreferenceScan scan_locked(PreferenceShared& shared, PreferenceData& data) {
  const Clock::Instant now = shared.clock->now();
  const bool closing = shared.closing.load();
  PreferenceScan scan;
  for (auto& [key, entry] : data.entries) {
    if (entry.cancel->load()) continue;
    PreferenceWork work{.key = key, .cancel = entry.cancel, .generation = entry.generation};
    if (entry.load_requested) {
      entry.load_requested = false;
      work.kind = PreferenceWork::Kind::Load;
      scan.work = std::move(work);
      return scan;
    }
    if (!entry.deadline) continue;
    // Closing makes a waiting save due at once, whatever its deadline.
    if (*entry.deadline <= now || closing) {
      entry.deadline.reset();
      // Flags older than the stored ones must not overwrite them.
      bool own_flags = entry.snapshot_sequence >= data.stored_sequence || !data.stored;
      work.kind = PreferenceWork::Kind::Save;
      // Quality is the host's own either way. If one host submits 3 and another 4, and 4 is stored
      // first, the save of 3 writes the flags of 4 with its own quality.
      work.snapshot = (own_flags ? entry.pending : *data.stored).with_quality(entry.pending.quality);
      work.sequence = entry.snapshot_sequence;
      scan.work = std::move(work);
      return scan;
    }
    scan.wake_at = scan.wake_at ? std::min(*scan.wake_at, *entry.deadline) : *entry.deadline;
  }
  // Reached only when no job was found. While closing, no live save can still be waiting here, so
  // the thread may end.
  scan.finished = closing;
  return scan;
}

// Takes the flags from the global file and the quality from the host's member in the mesh file.
// The first error returns early and leaves the host in the Failed state.
IoResult<PreferenceOutcome> load_entry(const std::filesystem::path& cache, const PreferenceWork& work) {
  const std::string& peer = work.key.peer_id;
  SettingsMap mesh_map;
  {
    // The inner scope gives up the mesh descriptor before the global folder is opened; only the
    // parsed map is needed later.
    OwnedFd mesh_dir = TRY(open_mesh_preferences_dir(cache, work.key.mesh_id));
    mesh_map = TRY(read_viewer_preferences(mesh_dir.get()));
  }
  const ViewerSettings host = read_viewer_settings(mesh_map, peer);
  OwnedFd global_dir = TRY(open_global_preferences_dir(cache));
  SettingsMap global = TRY(read_viewer_preferences(global_dir.get()));
  if (TRY(settings_map_has_key(global, kSharedPreferencesKey))) {
    ViewerSettings shared = read_viewer_settings(global, kSharedPreferencesKey);
    return PreferenceOutcome{shared.with_quality(host.quality), true};
  }
  if (TRY(settings_map_has_key(mesh_map, peer))) {
    // Flags stored per host before they were shared: the first host seen
    // hands its flags to the global file.
    merge_viewer_settings(global, kSharedPreferencesKey, host.with_quality(Quality::Standard));
    std::string bytes = TRY(serialize_viewer_preferences(global));
    TRY(write_viewer_preferences(global_dir.get(), bytes, *work.cancel));
    return PreferenceOutcome{host, true};
  }
  // Neither file knows the host or the flags. The false keeps record_preference_work from taking
  // these defaults for stored flags.
  return PreferenceOutcome{ViewerSettings{}, false};
}

// Reads both files afresh, so members written since the load are kept, and rewrites only a file
// that would change.
IoResult<PreferenceOutcome> save_entry(const std::filesystem::path& cache, const PreferenceWork& work) {
  const std::string& peer = work.key.peer_id;
  const ViewerSettings& snapshot = work.snapshot;
  OwnedFd mesh_dir = TRY(open_mesh_preferences_dir(cache, work.key.mesh_id));
  SettingsMap mesh_map = TRY(read_viewer_preferences(mesh_dir.get()));
  OwnedFd global_dir = TRY(open_global_preferences_dir(cache));
  SettingsMap global = TRY(read_viewer_preferences(global_dir.get()));

  const bool mesh_changes = read_viewer_settings(mesh_map, peer) != snapshot;
  const ViewerSettings stored_flags = read_viewer_settings(global, kSharedPreferencesKey);
  // The shared member must exist, hold the same flags and carry Standard quality, since the real
  // quality belongs to each host; otherwise it is rewritten.
  const bool global_changes = !global.contains(kSharedPreferencesKey) || !stored_flags.same_flags(snapshot) ||
                              stored_flags.quality != Quality::Standard;
  if (!mesh_changes && !global_changes) return PreferenceOutcome{snapshot, false};

  merge_viewer_settings(mesh_map, peer, snapshot);
  merge_viewer_settings(global, kSharedPreferencesKey, snapshot.with_quality(Quality::Standard));
  // Counted after the merge: with 4096 members, updating a known peer still fits, while adding one
  // makes 4097 and fails.
  if (mesh_map.size() > kViewerPreferencesMemberLimit) return io_fail(IoError::other(std::string(kPeerLimitExceeded)));
  // Both texts are built before the first write, so an output over the limit fails with both files
  // unchanged.
  std::string mesh_bytes = TRY(serialize_viewer_preferences(mesh_map));
  std::string global_bytes = TRY(serialize_viewer_preferences(global));
  if (mesh_changes) TRY(write_viewer_preferences(mesh_dir.get(), mesh_bytes, *work.cancel));
  if (global_changes) TRY(write_viewer_preferences(global_dir.get(), global_bytes, *work.cancel));
  return PreferenceOutcome{snapshot, false};
}

void run_preferences_worker(PreferenceShared& shared) {
  for (;;) {
    // Lives outside the locked block: the job is moved out and the disk work runs unlocked, so the
    // engine's try-locks do not fail for its whole length.
    PreferenceWork work;
    {
      Locked data = lock_for_worker(shared);
      PreferenceScan scan = scan_locked(shared, *data);
      if (scan.finished) return;
      if (!scan.work) {
        if (scan.wake_at) {
          // The deadline belongs to the supplied clock, so it is turned into a duration. No
          // predicate is needed, because any wake-up, even a spurious one, leads to a new scan.
          // Scan and wait share one hold of the mutex, so no submission slips in between.
          shared.wake.wait_for(data.lock(), *scan.wake_at - shared.clock->now());
        } else {
          shared.wake.wait(data.lock());
        }
        continue;
      }
      work = std::move(*scan.work);
    }
    record_preference_work(shared, work, perform_preference_work(shared, work));
  }
}

}  // namespace

uint8_t preference_code(const PreferenceAnswer& answer) {
  return answer ? kPreferenceAccepted : static_cast<uint8_t>(answer.error());
}

// Quoting escapes the ids and the message, so a quote inside one cannot break the text apart.
std::string SaveFailure::text() const {
  return "SaveFailure { instance: " + json::quote(instance) + ", peer: " + json::quote(peer) +
         ", error: " + json::quote(error) + " }";
}

std::shared_ptr<PreferenceShared> make_preference_shared(std::filesystem::path cache, Clock& clock) {
  return std::make_shared<PreferenceShared>(std::move(cache), clock);
}

Expected<PreferenceTicket, PreferenceRefusal> register_preference_entry(PreferenceShared& shared,
                                                                        std::string_view mesh_id,
                                                                        std::string_view peer_id) {
  if (!valid_mesh_id(mesh_id) || !valid_peer_id(peer_id)) return std::unexpected(PreferenceRefusal::InvalidKey);
  Locked data = TRY(lock_for_engine(shared, Wait::Block));
  HostKey key{std::string(mesh_id), std::string(peer_id)};
  auto found = data->entries.find(key);
  // A release that found the lock busy leaves its cancelled entry behind. Dropping it here gives
  // the host a new generation and a fresh load.
  if (found != data->entries.end() && found->second.cancel->load()) {
    data->entries.erase(found);
    found = data->entries.end();
  }
  // A host already registered gets the same ticket again, so a release through one copy ends it
  // for all of them.
  if (found != data->entries.end()) return PreferenceTicket{key, found->second.cancel, found->second.generation};
  // Known hosts have returned above, so a full table refuses only new ones. Testing the counter
  // before its increment keeps generations from wrapping and repeating.
  if (data->entries.size() >= kPreferenceEntryLimit || data->ticket_counter == UINT64_MAX) {
    return std::unexpected(PreferenceRefusal::Capacity);
  }
  PreferenceEntry entry;
  entry.cancel = std::make_shared<std::atomic<bool>>(false);
  entry.generation = ++data->ticket_counter;
  // Built before `key` and `entry` are moved into the map.
  PreferenceTicket ticket{key, entry.cancel, entry.generation};
  data->entries.emplace(std::move(key), std::move(entry));
  data.unlock();
  shared.wake.notify_one();
  return ticket;
}

Expected<PreferenceStatus, PreferenceRefusal> poll_preference_entry(PreferenceShared& shared,
                                                                    const PreferenceTicket& ticket) {
  Locked data = TRY(lock_for_engine(shared, Wait::Try));
  const PreferenceEntry* entry = find_entry(*data, ticket);
  if (!entry || !entry->live_for(ticket)) return std::unexpected(PreferenceRefusal::Stale);
  PreferenceStatus status{entry->state, entry->save};
  // A flag changed in another viewer shows here at the next poll.
  if (status.state.kind == EntryState::Kind::Loaded) {
    // Only the copy is changed: the entry keeps its own settings, and the reported quality stays
    // this host's.
    status.state.settings = flags_in_effect(*data).with_quality(entry->state.settings.quality);
  }
  return status;
}

PreferenceAnswer submit_viewer_settings(PreferenceShared& shared, const PreferenceTicket& ticket,
                                        const ViewerSettings& settings) {
  Locked data = TRY(lock_for_engine(shared, Wait::Try));
  PreferenceEntry* entry = find_entry(*data, ticket);
  if (!entry || !entry->live_for(ticket)) return std::unexpected(PreferenceRefusal::Stale);
  if (entry->state.kind != EntryState::Kind::Loaded) return std::unexpected(PreferenceRefusal::NotReady);
  // Nothing to write when the settings already hold and the save is Idle. After a failed save the
  // same settings pass this test and are queued again.
  if (settings.same_flags(flags_in_effect(*data)) && settings.quality == entry->state.settings.quality &&
      entry->save.kind == SaveState::Kind::Idle) {
    return {};
  }
  if (data->save_counter == UINT64_MAX) return std::unexpected(PreferenceRefusal::Capacity);
  const uint64_t sequence = ++data->save_counter;
  entry->latest_sequence = sequence;
  entry->snapshot_sequence = sequence;
  // Each submission moves the deadline, so a quick run of changes ends in one write of the last
  // settings.
  entry->deadline = shared.clock->now() + kPreferenceSaveDelay;
  entry->pending = settings;
  // Polls show the new settings at once, before they reach the disk.
  entry->state = EntryState{.kind = EntryState::Kind::Loaded, .settings = settings};
  entry->save = SaveState{.kind = SaveState::Kind::Pending};
  data.unlock();
  shared.wake.notify_one();
  return {};
}

PreferenceAnswer release_preference_ticket(PreferenceShared& shared, const PreferenceTicket& ticket) {
  // Raised first and unconditionally: the worker abandons the host even when
  // the lock is busy now.
  ticket.cancel->store(true);
  Locked data = TRY(lock_for_engine(shared, Wait::Try));
  auto found = data->entries.find(ticket.key);
  // Uses same_as because the flag has just been raised and live_for would fail. If the host was
  // registered anew, its entry does not match and stays.
  if (found != data->entries.end() && found->second.same_as(ticket)) data->entries.erase(found);
  data.unlock();
  shared.wake.notify_one();
  return {};
}

// Unlike a release, a Busy answer here has raised no flag yet, so the caller has to call again.
PreferenceAnswer forget_mesh_preferences(PreferenceShared& shared, std::string_view mesh_id) {
  Locked data = TRY(lock_for_engine(shared, Wait::Try));
  std::erase_if(data->entries, [&](const auto& item) {
    if (item.first.mesh_id != mesh_id) return false;
    item.second.cancel->store(true);
    return true;
  });
  data.unlock();
  shared.wake.notify_one();
  return {};
}

void close_preferences(PreferenceShared& shared) {
  shared.closing.store(true);
  // Taking the lock orders the flag before the worker's next wait, so the
  // wake-up below cannot fall between its check and its wait.
  { std::lock_guard order(shared.mutex); }
  shared.wake.notify_all();
}

// Lets a caller drive the steps without the thread. The job is already marked as taken, so it must
// be performed and recorded or it is lost.
PreferenceScan scan_preference_work(PreferenceShared& shared) {
  Locked data = lock_for_worker(shared);
  return scan_locked(shared, *data);
}

// Needs no lock, as it reads only the constant cache path and the job. Errors become part of the
// outcome, so failures are recorded the same way as results.
PreferenceOutcome perform_preference_work(const PreferenceShared& shared, const PreferenceWork& work) {
  auto done = work.kind == PreferenceWork::Kind::Load ? load_entry(shared.cache, work) : save_entry(shared.cache, work);
  if (!done) return PreferenceOutcome{std::unexpected(done.error()), false};
  return std::move(*done);
}

void record_preference_work(PreferenceShared& shared, const PreferenceWork& work, const PreferenceOutcome& outcome) {
  Locked data = lock_for_worker(shared);
  const bool load = work.kind == PreferenceWork::Kind::Load;
  if (outcome.settings) {
    // Done before the entry is looked up: these flags are on disk even if the host was released
    // meanwhile. The comparison keeps an older save from replacing newer flags.
    if (!load && work.sequence >= data->stored_sequence) {
      data->stored = *outcome.settings;
      data->stored_sequence = work.sequence;
    } else if (load && outcome.stored && !data->stored && !work.cancel->load()) {
      // A load only fills an empty value, so it cannot undo what a save or an earlier load
      // recorded.
      data->stored = *outcome.settings;
    }
  }
  PreferenceTicket ticket{work.key, work.cancel, work.generation};
  PreferenceEntry* entry = find_entry(*data, ticket);
  // A host released during the disk work, or registered again since, must not receive the old
  // job's result.
  if (!entry || !entry->live_for(ticket)) return;
  if (load) {
    if (!outcome.settings) {
      entry->state = EntryState{.kind = EntryState::Kind::Failed, .error = outcome.settings.error().text()};
      return;
    }
    // A change accepted from another host while this load ran is newer than the file it read, so
    // its flags win; the quality stays as loaded.
    ViewerSettings flags = current_global_preferences(*data).value_or(*outcome.settings);
    entry->state = EntryState{.kind = EntryState::Kind::Loaded,
                              .settings = flags.with_quality(outcome.settings->quality)};
    return;
  }
  // A newer submission keeps the save pending under its own deadline.
  if (entry->latest_sequence != work.sequence) return;
  // The deadline is empty by now, so a failed save is not retried until the engine submits again;
  // its error stays for polls and the final report.
  entry->save = outcome.settings ? SaveState{.kind = SaveState::Kind::Idle}
                                 : SaveState{.kind = SaveState::Kind::Failed, .error = outcome.settings.error().text()};
}

PreferenceWorker::PreferenceWorker(std::shared_ptr<PreferenceShared> shared, NamedThread thread,
                                   std::shared_ptr<std::optional<WorkerPanic>> panic)
    : shared_(std::move(shared)), thread_(std::move(thread)), panic_(std::move(panic)) {}

PreferenceWorker::~PreferenceWorker() {
  // A worker already stopped, or moved from, has no thread left to end.
  if (!thread_.joinable()) return;
  // Not stopped in order: the thread still writes what is pending, then
  // ends; the engine dropping it must not wait on the disk.
  close_preferences(*shared_);
  // The thread's lambda holds its own references to the shared state and panic slot, so both stay
  // valid after this object is gone.
  thread_.detach();
}

IoResult<PreferenceWorker> spawn_preferences_worker(const std::filesystem::path& cache, Clock& clock) {
  auto shared = make_preference_shared(cache, clock);
  // Written by the thread as it ends and read only after the join, so it needs no lock.
  auto panic = std::make_shared<std::optional<WorkerPanic>>();
  auto thread = start_named_thread(kThreadName, [shared, panic] {
    // An exception leaving a thread function would terminate the process; caught here, it is kept
    // for stop_preferences_worker to return.
    try {
      run_preferences_worker(*shared);
    } catch (const std::exception& error) {
      *panic = WorkerPanic{error.what()};
    } catch (...) {
      *panic = WorkerPanic{"unknown exception"};
    }
  });
  if (!thread) return io_fail(IoError{EAGAIN, thread.error()});
  return PreferenceWorker(std::move(shared), std::move(*thread), std::move(panic));
}

Expected<std::vector<SaveFailure>, WorkerPanic> stop_preferences_worker(PreferenceWorker& worker) {
  if (!worker.thread_.joinable()) {
    std::fputs("corvanta: owned worker\n", stderr);
    std::abort();
  }
  // Closing first makes waiting saves due, so the join returns only after they have been tried and
  // can take as long as the disk does.
  close_preferences(*worker.shared_);
  worker.thread_.join();
  if (*worker.panic_) return std::unexpected(**worker.panic_);
  // The engine's lock would answer Closed by now, so the worker's is used to read the failures.
  Locked data = lock_for_worker(*worker.shared_);
  std::vector<SaveFailure> failures;
  for (const auto& [key, entry] : data->entries) {
    if (entry.save.kind == SaveState::Kind::Failed) failures.push_back({key.mesh_id, key.peer_id, entry.save.error});
  }
  return failures;
}

}  // namespace corvanta::viewer
