#pragma once
// The watcher of one launched daemon: it collects the daemon's output into
// the instance's log, carries out kills requested through the handle, notices
// the daemon's end, ends what is left of its process group, reaps it, releases
// its TUN lease and reports the end.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/app/daemon_launcher.hpp"
#include "src/platform/process/daemon_child.hpp"
#include "src/platform/process/daemon_output.hpp"
#include "src/platform/process/owned_child.hpp"
#include "src/helper/client/tun_lease.hpp"

namespace corvanta::platform {

// Everything the watcher owns. Releasing it kills (if still recorded) and
// reaps the daemon, then releases the lease: its helper connection stays open
// exactly as long as the daemon runs.
struct DaemonRecord {
  std::optional<helper::client::TunLease> lease;
  std::shared_ptr<DaemonChildState> state;
  OwnedChild child;

  DaemonRecord(std::optional<helper::client::TunLease> lease, std::shared_ptr<DaemonChildState> state, OwnedChild child)
      : lease(std::move(lease)), state(std::move(state)), child(std::move(child)) {}
  DaemonRecord(DaemonRecord&&) = default;
  ~DaemonRecord();
};

// The body of the thread "corvanta-daemon-<launch id>".
void pump_child_streams(DaemonRecord record, std::shared_ptr<OutputLog> log, uint32_t launch_id,
                        DaemonExitNotifier notifier);

}  // namespace corvanta::platform
