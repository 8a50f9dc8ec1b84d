#pragma once
// Starting the mesh daemon program for an instance, and the handle of a
// daemon this application started ("owned": it may be killed). A daemon that
// was already running is only ever stopped through its control socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/exit_preparation.hpp"
#include "core/base/expected.hpp"

namespace corvanta {

// How a daemon process ended: its exit status, or the signal that ended it.
struct DaemonEnd {
  bool signalled = false;
  int code = 0;  // the exit status, or the signal number
  friend bool operator==(const DaemonEnd&, const DaemonEnd&) = default;
};

class DaemonChild {
 public:
  // Releasing the last handle kills the daemon's process group.
  virtual ~DaemonChild() = default;
  virtual uint32_t launch_id() const = 0;
  virtual bool is_running() const = 0;
  // How the daemon ended, once it has; none while it runs or when unknown.
  virtual std::optional<DaemonEnd> daemon_end() const = 0;
  virtual void kill_daemon_child() = 0;
  // A native handle of the daemon where the platform has one; none on Linux.
  virtual std::optional<uint64_t> native_handle() const = 0;
};

// Why a launch started nothing (or killed what it started). Callers switch
// on the kind; the text is made only where a person reads it.
struct DaemonLaunchError {
  enum class Kind {
    Quitting,  // the quit gate closed under the launch
    InvalidInstance,
    UnsafeHome,
    UnavailableHome,
    UnsafeHomeOwnerOrMode,
    ExecutableChanged,
    TunParamsUnreadable,
    TunHelper,  // `detail`: the helper's own text
    TunDescriptor,
    PinFailed,
    StdinUnavailable,
    LeaseNotPassed,
    SpawnFailed,
    WatchFailed,
    Other,  // `detail` is the whole text
  };
  Kind kind = Kind::Other;
  std::string detail;

  std::string text() const;
  friend bool operator==(const DaemonLaunchError&, const DaemonLaunchError&) = default;
};

// Called once, on the watcher's thread, with the launch id of a daemon that ended.
using DaemonExitNotifier = std::function<void(uint32_t launch_id)>;

class DaemonLauncher {
 public:
  virtual ~DaemonLauncher() = default;

  // Platform properties the model consults; all true on Linux.
  virtual bool supports_owned_daemons() const = 0;
  virtual bool stops_owned_daemon_first() const = 0;
  virtual bool launches_when_unreachable() const = 0;

  // Starts the daemon for `instance`. The caller holds `guard` for the whole
  // call; a launch refuses to start anything once it is no longer current.
  virtual Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launch_daemon(
      const app::OperationPermit& guard, std::string_view instance, bool uses_tun, DaemonExitNotifier notifier) = 0;

  // A preparation some platforms need before a launch; none on Linux.
  virtual std::optional<std::string> prepare_daemon_launch(std::string_view instance, app::ExitPreparation& gate,
                                                           const std::atomic<bool>& cancelled,
                                                           uint64_t context) = 0;

  // The redacted output of the instance's most recent launch, or "".
  virtual std::string daemon_output(std::string_view instance) const = 0;

  virtual Expected<void, std::string> stop_adopted_daemon(std::string_view instance) = 0;
  virtual Expected<void, std::string> take_over_daemon(std::string_view instance,
                                                       DaemonExitNotifier notifier) = 0;
};

}  // namespace corvanta
