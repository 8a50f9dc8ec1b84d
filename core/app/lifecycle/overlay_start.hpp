#pragma once
// Bringing a mesh's daemon up once an operation on the mesh holds its token:
// start_overlay attaches to or launches the daemon; check_membership restarts
// it so that it reads its membership again. Both end the operation.

#include <memory>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/daemon_link.hpp"

namespace corvanta::app {

inline constexpr std::string_view kWaitingForOverlayPrefix = "Waiting to start overlay networking: ";
inline constexpr std::string_view kCheckingMembership = "Checking this PC's mesh membership…";

void start_overlay(AppModel& model, std::string_view mesh_id, std::shared_ptr<DaemonLink> daemon,
                   OperationToken token, bool tun, std::string_view fingerprint);

void check_membership(AppModel& model, std::string_view mesh_id, std::shared_ptr<DaemonLink> daemon,
                      OperationToken token, bool tun, std::string_view fingerprint);

// A successful attach or launch: the retry plan goes, the backoff starts over
// and the control cycle watches the mesh; a launch records its settings.
void record_start_outcome(AppModel& model, std::string_view mesh_id, OperationToken token, EnsureOutcome outcome,
                          std::string_view fingerprint);

}  // namespace corvanta::app
