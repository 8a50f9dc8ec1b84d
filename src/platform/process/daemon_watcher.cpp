#include "src/platform/process/daemon_watcher.hpp"

#include <chrono>
#include <csignal>

#include "src/platform/process/pipe_io.hpp"

namespace corvanta::platform {

DaemonRecord::~DaemonRecord() {
  if (state) kill_owned_daemon(*state);
  child = OwnedChild();
  state.reset();
  lease.reset();
}

void pump_child_streams(DaemonRecord record, std::shared_ptr<OutputLog> log, uint32_t launch_id,
                        DaemonExitNotifier notifier) {
  std::shared_ptr<DaemonChildState> state = record.state;
  OwnedFd out = record.child.take_stdout();
  OwnedFd err = record.child.take_stderr();
  if (!out) supervision_invariant_broken("stdout piped");
  if (!err) supervision_invariant_broken("stderr piped");
  LineAssembler out_lines(log);
  LineAssembler err_lines(log);
  bool must_stop = !set_nonblocking(out.get()) || !set_nonblocking(err.get());

  while (true) {
    std::unique_lock lock(state->mutex);
    if (must_stop || state->kill_requested) {
      if (auto pid = std::exchange(state->pid, std::nullopt)) {
        ::kill(-*pid, SIGKILL);
        ::kill(*pid, SIGKILL);
      }
      lock.unlock();
      record.child.wait_blocking();
      break;
    }
    // The end is checked under the lock, so a kill through the handle never
    // targets a pid this thread has just reaped.
    auto ended = record.child.reap_child();
    if (ended && std::holds_alternative<Ended>(*ended)) {
      state->pid.reset();
      break;
    }
    lock.unlock();
    bool check_failed = !ended.has_value();
    if (!read_daemon_stream(out.get(), out_lines)) {
      must_stop = true;
    } else if (!read_daemon_stream(err.get(), err_lines)) {
      must_stop = true;
    }
    must_stop = must_stop || check_failed;
    lock.lock();
    if (!state->kill_requested) state->changed.wait_for(lock, std::chrono::milliseconds(10));
  }

  (void)read_daemon_stream(out.get(), out_lines);
  (void)read_daemon_stream(err.get(), err_lines);
  if (out_lines.has_pending()) out_lines.emit_line();
  if (err_lines.has_pending()) err_lines.emit_line();
  out.reset();
  err.reset();
  { DaemonRecord released = std::move(record); }
  {
    std::lock_guard lock(state->mutex);
    state->running = false;
  }
  state->changed.notify_all();
  if (notifier) notifier(launch_id);
}

}  // namespace corvanta::platform
