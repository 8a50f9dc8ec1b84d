#include "src/platform/process/daemon_watcher.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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
  // The pid is ours until this thread reaps it, so its pidfd names the
  // daemon: it wakes the wait below when the daemon ends, also when a kill
  // through the handle ended it. Without one, the end is looked for.
  const OwnedFd ended(static_cast<int>(::syscall(SYS_pidfd_open, record.child.pid(), 0)));
  constexpr int kLookForEndMs = 250;
  bool out_open = true;
  bool err_open = true;

  while (true) {
    std::unique_lock lock(state->mutex);
    if (must_stop || state->kill_requested) {
      if (auto pid = std::exchange(state->pid, std::nullopt)) {
        ::kill(-*pid, SIGKILL);
        ::kill(*pid, SIGKILL);
      }
      lock.unlock();
      std::optional<int> status = record.child.wait_blocking();
      std::lock_guard reaped(state->mutex);
      state->wait_status = status;
      break;
    }
    // The end is checked under the lock, so a kill through the handle never
    // targets a pid this thread has just reaped.
    auto reaped = record.child.reap_child();
    if (reaped && std::holds_alternative<Ended>(*reaped)) {
      state->pid.reset();
      state->wait_status = std::get<Ended>(*reaped).wait_status;
      break;
    }
    lock.unlock();
    bool check_failed = !reaped.has_value();
    // A stream at its end is read no more: it would wake every wait.
    auto read_stream = [&](int fd, LineAssembler& lines, bool& open) {
      if (!open) return true;
      auto at_end = read_daemon_stream(fd, lines);
      if (!at_end) return false;
      open = !*at_end;
      return true;
    };
    if (!read_stream(out.get(), out_lines, out_open) || !read_stream(err.get(), err_lines, err_open)) {
      must_stop = true;
    }
    must_stop = must_stop || check_failed;
    if (must_stop) continue;
    // Sleeps until the daemon writes, ends or is killed: an idle daemon
    // never wakes this thread.
    pollfd watched[3] = {{out_open ? out.get() : -1, POLLIN, 0},
                         {err_open ? err.get() : -1, POLLIN, 0},
                         {ended ? ended.get() : -1, POLLIN, 0}};
    if (::poll(watched, 3, ended ? -1 : kLookForEndMs) < 0 && errno != EINTR) must_stop = true;
  }

  // What the daemon wrote last is read once more; the watch ends either way.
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
