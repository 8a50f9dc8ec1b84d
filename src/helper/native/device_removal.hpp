#pragma once
// Removal of a lease's interface in a fixed order of checks and actions, with
// warnings about routes other programs had put on it.

#include <optional>

#include "src/helper/native/native_result.hpp"
#include "src/helper/native/route_netlink.hpp"
#include "src/helper/native/tun_device.hpp"

namespace corvanta::helper::native {

enum class InstalledRouteState { Intact = 0, Absent = 1, Conflicting = 2 };

struct RemovalOutcome {
  bool interface_gone = false;
  bool route_absent = false;
  bool confirmed() const { return interface_gone && route_absent; }
};

NativeResult<InstalledRouteState> installed_route_state(DeviceRecord& record);
NativeResult<RemovalOutcome> remove_device(DeviceRecord& record);
// `events` is empty when the monitor could not be opened.
void warn_foreign_routes(const DeviceRecord& record, const std::optional<RouteEvents>& events);

}  // namespace corvanta::helper::native
