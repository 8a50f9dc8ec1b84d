/*
 * Runs coroutines cooperatively on one thread. Spawning stores the coroutine and queues its id;
 * run_ready() resumes queued ids until the queue is empty, and a suspended task returns to the
 * queue when its waker posts the id and wake() is called. Work passes by id rather than by handle,
 * so an id whose task has ended is simply skipped.
 */
#include "vyx/engine/task.hpp"

#include <cstdio>
#include <cstdlib>

#include "vyx/reactive/fault.hpp"
#include "vyx/reactive/scope.hpp"

namespace vyx {

namespace {
thread_local Executor* current_executor = nullptr;

[[noreturn]] void task_broken(const char* what) {
  std::fprintf(stderr, "vyx: %s\n", what);
  std::abort();
}
}  // namespace

Executor::Executor(WakePoster poster)
    : poster_(std::move(poster)) {
  if (current_executor) task_broken("a thread can run only one executor");
  current_executor = this;
}

Executor::~Executor() {
  for (auto& [id, entry] : tasks_) entry.handle.destroy();
  tasks_.clear();
  current_executor = nullptr;
}

Executor* Executor::current() { return current_executor; }

uint64_t Executor::spawn(Task task) {
  uint64_t id = next_id_++;
  NodeId owner = Runtime::current().owner();
  tasks_.emplace(id, Entry{task.release(), owner});
  ready_.push_back(id);
  if (Runtime::current().alive(owner)) {
    // A task must not outlive the page that started it: woken later, it would
    // read signals that are gone.
    on_cleanup([this, id] {
      // The clean-up may run after the executor is gone, so the pointer is compared before it is
      // used.
      if (current_executor == this) cancel(id);
    });
  }
  return id;
}

void Executor::cancel(uint64_t task) {
  // A coroutine must not be destroyed while it is executing, so this only sets a flag that
  // run_ready() acts on after the resume returns.
  if (task == running_) {
    cancel_running_ = true;
    return;
  }
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return;
  auto handle = it->second.handle;
  // The entry goes before the frame, so destructors in the frame that call back into the executor
  // no longer find this task.
  tasks_.erase(it);
  handle.destroy();
}

void Executor::wake(uint64_t task) {
  if (tasks_.contains(task)) ready_.push_back(task);
}

std::size_t Executor::run_ready() {
  std::size_t ran = 0;
  while (!ready_.empty()) {
    uint64_t id = ready_.front();
    ready_.pop_front();
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    auto handle = it->second.handle;
    if (handle.done()) continue;
    // A task runs under the scope that spawned it, while that scope lives.
    Runtime& rt = Runtime::current();
    NodeId owner = it->second.owner;  // the map may grow while the task runs
    NodeId saved_owner = rt.owner();
    NodeId saved_observer = rt.observer();
    // A disposed owner is replaced by an empty one, so the task does not attach to a dead scope.
    rt.set_owner(rt.alive(owner) ? owner : NodeId{});
    rt.set_observer(NodeId{});
    running_ = id;
    cancel_running_ = false;
    handle.resume();
    running_ = 0;
    rt.set_owner(saved_owner);
    rt.set_observer(saved_observer);
    ++ran;
    if (handle.done() || cancel_running_) {
      // The error lives in the promise inside the frame, so it is copied out before destroy().
      std::exception_ptr error = handle.promise().error;
      // Erasing by id avoids the iterator, which a spawn during the resume may have invalidated by
      // rehashing.
      tasks_.erase(id);
      handle.destroy();
      if (error) report_fault(owner, "task", error);
    }
  }
  return ran;
}

Waker Executor::waker_for_current() const {
  if (running_ == 0) task_broken("a task awaited outside the executor");
  // Capturing the poster and id by value, not the executor, lets the waker be called from another
  // thread or after the executor ends.
  return [poster = poster_, id = running_] { poster(id); };
}

Waker current_waker() {
  if (!current_executor) task_broken("a task awaited on a thread without an executor");
  return current_executor->waker_for_current();
}

uint64_t spawn_local(Task task) {
  if (!current_executor) task_broken("spawn_local on a thread without an executor");
  return current_executor->spawn(std::move(task));
}

}  // namespace vyx
