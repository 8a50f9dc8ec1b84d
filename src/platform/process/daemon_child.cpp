/*
 * Signals a launched daemon and reports how it ended, through a state shared with its watcher. The
 * pid is the permission to signal: it is read and signalled under one lock, so it cannot be
 * cleared in between.
 */
#include "src/platform/process/daemon_child.hpp"

#include <sys/wait.h>

#include <csignal>
#include <utility>

namespace corvanta::platform {

void kill_owned_daemon(DaemonChildState& state) {
  std::lock_guard lock(state.mutex);
  // Taking the pid out makes a second call send nothing. A negative number addresses the process
  // group.
  if (auto pid = std::exchange(state.pid, std::nullopt)) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
  }
  state.kill_requested = true;
}

LinuxDaemonChild::~LinuxDaemonChild() { kill_daemon_child(); }

bool LinuxDaemonChild::is_running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::optional<DaemonEnd> LinuxDaemonChild::daemon_end() const {
  std::lock_guard lock(state_->mutex);
  // Empty while the daemon runs, and also if it stopped without a recorded status.
  if (state_->running || !state_->wait_status) return std::nullopt;
  const int status = *state_->wait_status;
  if (WIFSIGNALED(status)) return DaemonEnd{true, WTERMSIG(status)};
  if (WIFEXITED(status)) return DaemonEnd{false, WEXITSTATUS(status)};
  return std::nullopt;
}

void LinuxDaemonChild::kill_daemon_child() {
  std::lock_guard lock(state_->mutex);
  state_->kill_requested = true;
  // The pid stays recorded: the watcher reaps the daemon and clears it.
  if (state_->pid) {
    ::kill(-*state_->pid, SIGKILL);
    ::kill(*state_->pid, SIGKILL);
  }
  state_->changed.notify_all();
}

}  // namespace corvanta::platform
