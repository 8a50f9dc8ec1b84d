#pragma once
// The shared state of a launched daemon between the caller's handles and the
// daemon's watcher thread.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app/daemon_launcher.hpp"

namespace corvanta::platform {

struct DaemonChildState {
  std::mutex mutex;
  std::condition_variable changed;
  // Cleared by the watcher as soon as it reaped the daemon; no signal is sent
  // without it, so a reused pid is never targeted.
  std::optional<pid_t> pid;
  bool kill_requested = false;
  bool running = true;
  // As from waitpid, once the watcher has reaped the daemon.
  std::optional<int> wait_status;
};

// Takes the pid out of the state, kills its group and the process if it was
// there, and marks the kill as requested.
void kill_owned_daemon(DaemonChildState& state);

class LinuxDaemonChild final : public DaemonChild {
 public:
  LinuxDaemonChild(std::shared_ptr<DaemonChildState> state, uint32_t launch_id)
      : state_(std::move(state)), launch_id_(launch_id) {}
  ~LinuxDaemonChild() override;

  uint32_t launch_id() const override { return launch_id_; }
  bool is_running() const override;
  void kill_daemon_child() override;
  std::optional<DaemonEnd> daemon_end() const override;
  std::optional<uint64_t> native_handle() const override { return std::nullopt; }

 private:
  std::shared_ptr<DaemonChildState> state_;
  uint32_t launch_id_;
};

}  // namespace corvanta::platform
