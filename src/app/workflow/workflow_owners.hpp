#pragma once
// The parts of the workflow's shared record, each the owner of its own
// fields: every class says at its top which threads may touch it and under
// which lock, and its accessors are the only way in. Those that others poll
// carry a counter, so a reader asks "changed since N?" without a lock.
//
// The threads: the main thread (the window, the 40 ms pump, the viewer
// engine's passes), the workflow thread (its loop: commands, sweeps,
// publication), and the jobs of the workflow's executor.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/sync.hpp"
#include "src/app/workflow/uninstall_model.hpp"
#include "src/app/workflow/viewer_open_request.hpp"
#include "src/app/workflow/viewer_projection.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

using UiNotifier = std::function<void(const WorkflowProjection&)>;

// Set by the viewer engine once its viewer is retired; exit waits for it.
using ExitObserver = std::shared_ptr<std::atomic<bool>>;

// Asks the workflow thread for a publication.
// Any thread raises it (and then sends Wake); only the workflow thread's
// loop takes it. It starts raised, so the first pass builds a projection.
class WakeSignal {
 public:
  void raise() { raised_.store(1); }
  // True once per raise: the loop builds and publishes then.
  bool take() { return raised_.exchange(0) == 1; }
  bool raised() const { return raised_.load() == 1; }
  // A test's way to see the next raise alone.
  void lower() { raised_.store(0); }

 private:
  std::atomic<uint8_t> raised_{1};
};

// The last published projection, numbered by its `sequence`.
// Only the publisher replaces it, under the publisher's own lock (see
// projection_publish.cpp); any thread reads it. The sequence moves only when
// the projection differs from the last, and is mirrored in an atomic so the
// pump's question every 40 ms needs no lock when the answer is "no".
class PublishedProjection {
 public:
  // Lock-free; an empty `seen` always counts as changed.
  bool changed_since(std::optional<uint64_t> seen) const {
    return !seen || sequence_.load(std::memory_order_acquire) != *seen;
  }
  uint64_t sequence() const { return sequence_.load(std::memory_order_acquire); }
  // A copy when it changed since `seen`, none otherwise.
  std::optional<WorkflowProjection> copy_if_changed(std::optional<uint64_t> seen);
  WorkflowProjection copy() { return *projection_.lock_ignoring_poison(); }
  // Reads under the lock; `query` must not call out of the workflow.
  template <typename Query>
  decltype(auto) read(Query&& query) {
    auto projection = projection_.lock_ignoring_poison();
    return query(static_cast<const WorkflowProjection&>(*projection));
  }

  // The publisher's step: `next` replaces the published projection unless
  // it equals it (the start-up failure and the sequence are kept from the
  // published one); a replacement moves the sequence and tells the
  // notifier. Answers the projection replaced, for the caller to free once
  // its own locks are released.
  std::optional<WorkflowProjection> replace(WorkflowProjection next);
  // A stand-in for the publisher (tests): changes the projection in place
  // and moves the sequence as a publication would.
  template <typename Change>
  void change_as_publication(Change&& change) {
    auto projection = projection_.lock_ignoring_poison();
    change(*projection);
    sequence_.store(++projection->sequence, std::memory_order_release);
  }
  // Called with each new projection, under the projection's lock.
  void set_notifier(UiNotifier notifier) { *notifier_.lock_ignoring_poison() = std::move(notifier); }

 private:
  Mutex<WorkflowProjection> projection_;
  std::atomic<uint64_t> sequence_{0};
  Mutex<UiNotifier> notifier_;
};

// The desktop rows the viewer engine reads, and the sequence it asked for.
// The viewer engine (main thread) raises the requested sequence; refresh
// jobs stamp what they find with it and with a refresh number of their own;
// only the publisher replaces the rows, under the publisher's lock. The rows
// are shared and never changed in place: a reader keeps what it took for as
// long as it likes.
class ViewerRows {
 public:
  uint64_t requested() const { return requested_.load(); }
  // Any refresh job: the number its result is known by, never 0.
  uint64_t next_refresh_generation() { return refresh_generation_.fetch_add(1) + 1; }
  // Raises the requested sequence to `wanted` (never lowers it); answers the
  // requested sequence now.
  uint64_t request(uint64_t wanted);
  // The rows, brought to the requested sequence and to `stopping` when they
  // lag behind: the lagging rows keep their content until the next
  // publication. `stale` says whether they lagged.
  std::shared_ptr<const ViewerProjection> current_for(uint64_t requested, bool stopping, bool& stale);
  std::shared_ptr<const ViewerProjection> current() { return *rows_.lock_ignoring_poison(); }
  // The publisher's step; answers the rows replaced, to be freed unlocked.
  std::shared_ptr<const ViewerProjection> replace(std::shared_ptr<const ViewerProjection> next) {
    return std::exchange(*rows_.lock_ignoring_poison(), std::move(next));
  }

 private:
  std::atomic<uint64_t> requested_{0};
  std::atomic<uint64_t> refresh_generation_{0};
  Mutex<std::shared_ptr<const ViewerProjection>> rows_{std::make_shared<const ViewerProjection>()};
};

// How exit stands: the stop flag, its deadline, the viewer's observer and
// the one-time steps of exit.
// Any thread reads `stopping()` without a lock: once true it stays true.
// The deadline and the observer are kept under the exit lock, and the stop
// flag that exit raises is raised under it too, so an observer is either
// registered before the stop or refused.
class ExitControl {
 public:
  bool stopping() const { return stop_.load(); }
  // The workflow loop's own stop (its exit sequence), and a test's.
  void raise_stop() { stop_.store(true); }
  // Exit begins: the deadline is set unless one is, and the stop is raised.
  void begin(Clock::Instant deadline_if_none) {
    auto record = record_.lock_ignoring_poison();
    if (!record->deadline) record->deadline = deadline_if_none;
    stop_.store(true);
  }
  // The deadline (set now unless one is) and the observer, for the step
  // that waits for the viewer and stops the meshes.
  std::pair<Clock::Instant, ExitObserver> deadline_and_observer(Clock::Instant deadline_if_none) {
    auto record = record_.lock_ignoring_poison();
    if (!record->deadline) record->deadline = deadline_if_none;
    return {*record->deadline, record->observer};
  }
  // Refused once exit has begun or another observer is registered.
  bool register_observer(ExitObserver observer) {
    auto record = record_.lock_ignoring_poison();
    if (stop_.load() || record->observer) return false;
    record->observer = std::move(observer);
    return true;
  }
  ExitObserver observer() { return record_.lock_ignoring_poison()->observer; }
  std::optional<Clock::Instant> deadline() { return record_.lock_ignoring_poison()->deadline; }
  // True for the first caller only: the exit job starts once.
  bool claim_exit_job() { return !exit_job_started_.exchange(true); }
  // The workflow thread could not be told of the exit: it is gone.
  void mark_workflow_gone() { workflow_gone_.store(true); }
  bool workflow_gone() const { return workflow_gone_.load(); }

 private:
  struct Record {
    ExitObserver observer;
    std::optional<Clock::Instant> deadline;
  };
  std::atomic<bool> stop_{false};
  Mutex<Record> record_;
  std::atomic<bool> exit_job_started_{false};
  std::atomic<bool> workflow_gone_{false};
};

// The desktop-open requests the window made and the viewer engine has not
// taken yet.
// The main thread adds (a click) and takes (the viewer's pass); exit drops
// them all. Under its own lock: an add checks the stop flag under it and
// exit drops under it after raising the stop, so no request outlives the
// stop. `waiting()` answers without a lock.
class DesktopRequests {
 public:
  bool waiting() const { return waiting_.load(std::memory_order_acquire); }
  // Refused once the workflow stops.
  bool add(ViewerOpenRequest request, const ExitControl& exit) {
    auto requests = requests_.lock_ignoring_poison();
    if (exit.stopping()) return false;
    requests->push_back(std::move(request));
    waiting_.store(true, std::memory_order_release);
    return true;
  }
  std::vector<ViewerOpenRequest> take() {
    if (!waiting()) return {};
    auto requests = requests_.lock_ignoring_poison();
    waiting_.store(false, std::memory_order_relaxed);
    return std::exchange(*requests, {});
  }
  void drop_all() {
    auto requests = requests_.lock_ignoring_poison();
    requests->clear();
    waiting_.store(false, std::memory_order_relaxed);
  }

 private:
  Mutex<std::vector<ViewerOpenRequest>> requests_;
  std::atomic<bool> waiting_{false};
};

// How many jobs run: exit waits for the counted jobs, and an uninstall for
// the mesh actions. Any thread counts; the counts say only whether to wait.
class JobCounts {
 public:
  void job_started() { jobs_.fetch_add(1); }
  void job_ended() { jobs_.fetch_sub(1); }
  uint64_t jobs() const { return jobs_.load(); }
  void mesh_action_started() { mesh_actions_.fetch_add(1); }
  void mesh_action_ended() { mesh_actions_.fetch_sub(1); }
  uint64_t mesh_actions() const { return mesh_actions_.load(); }

 private:
  std::atomic<uint64_t> jobs_{0};
  std::atomic<uint64_t> mesh_actions_{0};
};

// One holder at a time (an enrollment, or a recovery that stands in for
// one): claimed by whichever thread submits it, released by the job that
// ends it or by whoever could not start that job.
class OneAtATime {
 public:
  // True when claimed now; false when someone holds it.
  bool try_claim() { return !held_.exchange(true); }
  void release() { held_.store(false); }
  bool held() const { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
};

// The recovery refresh's one worker and what is asked of it.
// The workflow loop asks; at most one job serves, taking requests until
// none is left.
class RefreshWorker {
 public:
  void ask() { requested_.store(true); }
  // True once per ask.
  bool take_request() { return requested_.exchange(false); }
  bool asked() const { return requested_.load(); }
  // True when the caller is now the worker; false when one runs.
  bool try_start() { return !running_.exchange(true); }
  void stopped() { running_.store(false); }
  bool running() const { return running_.load(); }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> requested_{false};
};

// The uninstall flow's own model, whose status the loop copies into the
// state. Under its lock from the loop, the uninstall's steps and the mesh
// actions that ask whether a step runs; the ended flag is read without one
// (the pump's updater step).
class UninstallSlot {
 public:
  Mutex<std::unique_ptr<UninstallModel>>::Guard model() { return model_.lock_ignoring_poison(); }
  void set_model(std::unique_ptr<UninstallModel> model) { *model_.lock_ignoring_poison() = std::move(model); }
  void mark_ended() { ended_.store(true); }
  bool ended() const { return ended_.load(); }

 private:
  Mutex<std::unique_ptr<UninstallModel>> model_{std::make_unique<NoUninstall>()};
  std::atomic<bool> ended_{false};
};

}  // namespace corvanta::app::workflow
