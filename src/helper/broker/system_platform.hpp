#pragma once
// The platform the service runs on: /proc, logind and polkit on the system
// bus, CLOCK_BOOTTIME, getrandom and one namespace worker thread per lease.

#include <memory>

#include "src/helper/broker/helper_platform.hpp"

namespace corvanta::helper::broker {

std::shared_ptr<HelperPlatform> system_platform();

}  // namespace corvanta::helper::broker
