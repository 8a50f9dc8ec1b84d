#pragma once
// Local tasks: coroutines that run on the engine thread, spawned on its
// executor, and suspend on awaitables such as a channel's recv().

#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <unordered_map>
#include <utility>

#include "vyx/engine/waker.hpp"
#include "vyx/reactive/runtime.hpp"

namespace vyx {

class Task {
 public:
  struct promise_type {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
    std::exception_ptr error;
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Posts a task id back to its executor from any thread.
using WakePoster = std::function<void(uint64_t task)>;

// Runs the tasks of one thread, each under the reactive owner that spawned
// it. A task that throws ends and the fault is reported. Not thread-safe:
// only the wakers it hands out may be used elsewhere, and they reach it
// through the poster.
class Executor {
 public:
  explicit Executor(WakePoster poster);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The task ends (is destroyed where it waits) when the reactive owner
  // that spawns it is disposed.
  uint64_t spawn(Task task);
  // Ends a task now, or as soon as it next suspends when it is running.
  void cancel(uint64_t task);
  // Marks a task runnable (a wake for a finished task is ignored).
  void wake(uint64_t task);
  // Resumes runnable tasks until none is left; answers how many ran.
  std::size_t run_ready();
  std::size_t task_count() const { return tasks_.size(); }
  bool has_ready() const { return !ready_.empty(); }
  // A waker for the task being resumed now.
  Waker waker_for_current() const;

  static Executor* current();

 private:
  WakePoster poster_;
  struct Entry {
    std::coroutine_handle<Task::promise_type> handle;
    NodeId owner;  // the reactive scope that spawned the task
  };
  std::unordered_map<uint64_t, Entry> tasks_;
  std::deque<uint64_t> ready_;
  uint64_t next_id_ = 1;
  uint64_t running_ = 0;
  bool cancel_running_ = false;
};

// The waker of the task that is running on this thread's executor.
Waker current_waker();

// Spawns a task on the executor of the calling thread.
uint64_t spawn_local(Task task);

}  // namespace vyx
