#pragma once
// The daemon link of one mesh: makes sure a mesh daemon runs for the
// instance (attaching to one that answers, or launching one and watching its
// first half second), remembers the daemon this application started (owned,
// and the only kind it ever kills), and stops and cancels. Operations are
// numbered by generation: stopping, aborting a start and cancelling the link
// each raise it, and an operation begun under an older one fails at its next
// check. A started daemon is known by its launcher launch id, never by pid.
//
// Every wait runs on the injected clock with one deadline fixed at its start;
// the state lock is never held across a probe, request, launch, wait or sleep.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/daemon_launcher.hpp"
#include "core/app/daemon_link_error.hpp"
#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/sync.hpp"
#include "core/control/control_transport.hpp"
#include "core/control/status_reply.hpp"
#include "core/app/exit_preparation.hpp"

namespace corvanta::app {

// What ensure_daemon_running did.
enum class EnsureOutcome : uint8_t {
  OwnedRunning = 0,  // the owned daemon runs (or is still coming up); nothing was done
  Attached = 1,      // a running daemon answers and fits the configuration
  Launched = 2,      // a new daemon was started and still ran 500 ms later
  NotLaunched = 3,   // TUN is wanted and the caller's TUN readiness check said no
};

enum class AttachOutcome : uint8_t {
  Attached = 1,
  NothingAnswers = 255,  // a launch may follow
};

// A check supplied by the caller; true while its operation is still wanted.
using StillWanted = std::function<bool()>;
// Whether TUN can be used now; empty when the caller has no such check.
using TunReadiness = std::function<bool()>;

// One running link operation, shared between the link and the thread that runs it.
class DaemonOperation {
 public:
  explicit DaemonOperation(std::optional<uint32_t> child_launch_id) : child_launch_id_(child_launch_id) {}

  // The owned daemon's launch id when the operation began.
  std::optional<uint32_t> child_launch_id() const { return child_launch_id_; }

  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>& cancelled_flag() const { return cancelled_; }

  bool done() const;

 private:
  friend class DaemonLink;
  void mark_done();

  const std::optional<uint32_t> child_launch_id_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  bool done_ = false;
};

// Whether a running daemon with `status` suits a mesh that wants TUN or not.
bool daemon_fits(const control::StatusReply& status, bool want_tun);

// The last five non-blank lines of `output`, trailing white space removed,
// joined with line feeds.
std::string last_output_lines(std::string_view output);

// The end of the owned daemon as its link saw it.
struct DaemonExit {
  std::optional<DaemonEnd> end;  // how it ended, where the platform knows
  std::string last_lines;        // last_output_lines of its output, possibly empty
  friend bool operator==(const DaemonExit&, const DaemonExit&) = default;
};

// True when `output` holds "peer instance '<instance>' is busy".
bool is_instance_busy_error(std::string_view output, std::string_view instance);

class DaemonLink {
 public:
  using Generation = uint64_t;

  // Use new_daemon_link.
  DaemonLink(std::string instance, std::filesystem::path config_path, std::shared_ptr<DaemonLauncher> launcher,
             std::shared_ptr<control::ControlTransport> transport, std::shared_ptr<Clock> clock,
             std::shared_ptr<app::ExitPreparation> quit_gate);
  DaemonLink(const DaemonLink&) = delete;
  DaemonLink& operator=(const DaemonLink&) = delete;

  const std::string& instance() const { return instance_; }

  // Replaces the exit notifier handed to every later launch (initially one
  // that does nothing); the model's notifier passes the id on to
  // on_daemon_child_exit.
  void set_launch_callback(DaemonExitNotifier callback);

  // State queries.
  std::shared_ptr<DaemonChild> current_daemon_child() const;
  bool has_daemon_child() const;
  // As has_daemon_child, without taking the link's lock: what the model's
  // snapshot reads under the model's own lock.
  bool holds_daemon_child() const { return child_held_.load(); }
  bool owned_daemon_running() const;
  // The owned daemon runs, or else an operation is in progress.
  bool daemon_busy() const;
  // An owned daemon is held, or else one was held and is gone.
  bool daemon_link_active() const;
  bool daemon_child_tun() const;
  // Time since the running owned daemon was launched or adopted.
  std::optional<Clock::Duration> owned_daemon_age() const;
  // The owned daemon has ended: it exited, or a stop or cancel ended it.
  bool daemon_child_exited() const;
  // How long the ended owned daemon ran: from its launch to its reported
  // exit, or to now while no exit was reported; none while it runs or when
  // no owned daemon was held.
  std::optional<Clock::Duration> exited_daemon_age() const;
  Generation current_generation() const;

  // Starting.
  Expected<EnsureOutcome, DaemonLinkError> ensure_daemon_running(bool want_tun, const TunReadiness& tun_ready,
                                                                 const StillWanted& still_wanted);
  Expected<AttachOutcome, DaemonLinkError> attach_daemon(bool want_tun, Generation generation);
  Expected<EnsureOutcome, DaemonLinkError> launch_daemon_checked(bool want_tun, bool retried,
                                                                 Generation generation,
                                                                 const StillWanted& still_wanted);
  Expected<void, DaemonLinkError> run_daemon_operation(const StillWanted& still_wanted);
  Expected<void, DaemonLinkError> run_cancellable_step(Generation generation, const DaemonOperation& operation,
                                                       const StillWanted& still_wanted);
  Expected<std::shared_ptr<DaemonOperation>, DaemonLinkError> open_daemon_operation(Generation generation);
  void finish_daemon_operation(const std::shared_ptr<DaemonOperation>& operation);
  Expected<void, DaemonLinkError> check_operation_current(Generation generation) const;
  // Takes over a daemon running without an owner; `tun` says how it runs.
  Expected<void, DaemonLinkError> adopt_daemon(bool tun);

  // The launcher saw the daemon with `launch_id` end. How it ended and its
  // last output lines when it was the owned daemon (and no launch check or
  // stop handles it).
  std::optional<DaemonExit> on_daemon_child_exit(uint32_t launch_id);

  // Stopping and cancelling.
  Expected<void, DaemonLinkError> stop_daemon();
  // Returns the new generation.
  Expected<Generation, DaemonLinkError> stop_daemon_inner(Generation expected,
                                                          std::optional<Clock::Instant> deadline);
  Expected<void, DaemonLinkError> request_daemon_shutdown(const std::shared_ptr<DaemonChild>& owned,
                                                          Generation generation,
                                                          std::optional<Clock::Instant> deadline);
  // True once nothing answers on the control socket (probing only after an
  // owned daemon has ended); false when the budget ran out or the generation
  // went stale.
  bool wait_until_daemon_stopped(const std::shared_ptr<DaemonChild>& owned, Clock::Duration budget,
                                 Generation generation);
  // Waits until `operation` is done or `budget` has passed; answers done.
  bool wait_daemon_signal(const DaemonOperation& operation, Clock::Duration budget) const;
  void abort_daemon_start();
  void cancel_daemon_link();
  // The quick quit-time `shutdown` to a running owned daemon; true when sent.
  bool request_owned_daemon_stop(Clock::Instant deadline);

 private:
  struct State {
    std::optional<uint32_t> launch_id;    // launched, its first 500 ms being checked
    std::optional<uint32_t> stopping_id;  // owned daemon a stop is ending
    std::optional<Clock::Instant> launched_at;
    std::optional<Clock::Instant> exited_at;  // the reported exit of the daemon launched at launched_at
    std::shared_ptr<DaemonOperation> operation;
    Generation generation = 0;
    std::shared_ptr<DaemonChild> child;
    std::shared_ptr<DaemonChild> retired_child;
    bool child_tun = false;
    bool child_gone = false;
  };

  bool instance_lock_busy() const;
  Expected<AttachOutcome, DaemonLinkError> attach_checked(bool want_tun, Generation generation);
  Clock::Duration capped(Clock::Duration budget, std::optional<Clock::Instant> deadline) const;
  bool time_remains(std::optional<Clock::Instant> deadline) const;
  control::DaemonProbe probe(Clock::Duration budget) const;
  void send_shutdown(Clock::Duration budget) const;

  const std::string instance_;
  const std::filesystem::path config_path_;
  const std::shared_ptr<DaemonLauncher> launcher_;
  const std::shared_ptr<control::ControlTransport> transport_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<app::ExitPreparation> quit_gate_;
  const bool refuse_privileged_;
  Mutex<DaemonExitNotifier> launch_callback_;
  mutable Mutex<State> state_;
  // Follows `state_->child != nullptr`; written under the state lock.
  std::atomic<bool> child_held_{false};
};

// A link with empty state and generation 0. `config_path` is the path of
// config.toml, beside which the instance directories (and instance.lock) lie.
std::shared_ptr<DaemonLink> new_daemon_link(std::string instance, std::filesystem::path config_path,
                                            std::shared_ptr<DaemonLauncher> launcher,
                                            std::shared_ptr<control::ControlTransport> transport,
                                            std::shared_ptr<Clock> clock,
                                            std::shared_ptr<app::ExitPreparation> quit_gate);

// What restamp_entries needs of one mesh entry of the model.
template <typename Handle>
struct EntryStamp {
  uint64_t& operation_generation;        // the entry's current operation generation
  std::atomic<bool>& operation_running;  // the shared flag of its running operation
  const std::shared_ptr<Handle>& daemon;  // the daemon handle the entry holds, or null
};

// The first step of quitting, run under the model's state lock: gives every
// entry a new operation generation from `operation_counter` (so that every
// earlier completion is stale), clears its running flag, and returns the
// daemon handles the entries hold, in entry order, to be used after the lock
// is released. `stamp(entry)` yields the entry's EntryStamp.
template <typename Entries, typename Stamp>
auto restamp_entries(Entries& entries, uint64_t& operation_counter, Stamp stamp) {
  using Handle = std::remove_cvref_t<decltype(*stamp(*std::begin(entries)).daemon)>;
  std::vector<std::shared_ptr<Handle>> handles;
  for (auto& entry : entries) {
    auto parts = stamp(entry);
    operation_counter += 1;
    parts.operation_generation = operation_counter;
    parts.operation_running.store(false);
    if (parts.daemon) handles.push_back(parts.daemon);
  }
  return handles;
}

}  // namespace corvanta::app
