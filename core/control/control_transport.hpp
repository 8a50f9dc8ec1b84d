#pragma once
// The interfaces through which the portable core reaches a mesh daemon's
// control socket; the platform builds them once at start-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/control/control_error.hpp"
#include "core/control/control_reply.hpp"
#include "core/control/control_request.hpp"
#include "core/control/status_reply.hpp"

namespace corvanta::control {

// A conversation after `hello` whose requests all share the deadline fixed
// when it was opened.
class CycleConnection {
 public:
  virtual ~CycleConnection() = default;
  virtual Expected<ControlReply, ControlError> request(const ControlRequest& request) = 0;
};

// What a probe of a daemon found.
struct DaemonProbe {
  struct Running {
    std::optional<int32_t> pid;
    StatusReply status;
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct NotRunning {
    friend bool operator==(const NotRunning&, const NotRunning&) = default;
  };
  struct VersionMismatch {
    uint32_t version = 0;
    friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
  };
  struct Failed {
    ControlError error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Running, NotRunning, VersionMismatch, Failed> state;

  bool running() const { return std::holds_alternative<Running>(state); }
  friend bool operator==(const DaemonProbe&, const DaemonProbe&) = default;
};

// NotResponding is NotRunning, ProtocolMismatch a VersionMismatch, anything
// else Failed with the error.
DaemonProbe probe_class(const ControlError& error);

class ControlTransport {
 public:
  virtual ~ControlTransport() = default;
  // A connection the polls of a mesh may keep sharing; none when the
  // platform offers none.
  virtual Expected<std::unique_ptr<CycleConnection>, ControlError> shared_connection(
      std::string_view instance, Clock::Instant deadline) = 0;
  virtual Expected<std::unique_ptr<CycleConnection>, ControlError> open_cycle_connection(
      std::string_view instance, Clock::Duration budget) = 0;
  virtual DaemonProbe query_daemon_identity(std::string_view instance, Clock::Duration budget) = 0;
  virtual Expected<ControlReply, ControlError> control_request(std::string_view instance,
                                                               const ControlRequest& request,
                                                               Clock::Duration budget) = 0;
  virtual const Clock& clock() const = 0;
};

}  // namespace corvanta::control
