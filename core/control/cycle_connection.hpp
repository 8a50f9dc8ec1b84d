#pragma once
// The shared connection of a refresh: one conversation after `hello` whose
// requests all share its deadline; the first transport failure breaks it for
// the rest of the refresh.

#include "core/control/control_connection.hpp"
#include "core/control/control_transport.hpp"

namespace corvanta::control {

class ControlCycleConnection final : public CycleConnection {
 public:
  explicit ControlCycleConnection(ControlConnection connection) : connection_(std::move(connection)) {}

  Expected<ControlReply, ControlError> request(const ControlRequest& request) override;

  bool broken() const { return connection_.broken; }

 private:
  ControlConnection connection_;
};

}  // namespace corvanta::control
