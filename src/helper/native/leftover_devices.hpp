#pragma once
// What an earlier run of the service that ended abruptly may have left in the
// service's own network namespace: interfaces named like its devices and
// routes of its route protocol. They are reported, never removed, since
// nothing proves that they are the service's own.

#include <string>
#include <vector>

#include "src/helper/native/native_result.hpp"
#include "src/helper/native/route_netlink.hpp"

namespace corvanta::helper::native {

// One warning text per leftover interface, then per leftover route.
NativeResult<std::vector<std::string>> leftover_reports(RtnetlinkSocket& socket);

// Writes the reports of the calling thread's namespace as warnings; a
// namespace that cannot be read is passed over in silence.
void warn_about_leftovers();

}  // namespace corvanta::helper::native
