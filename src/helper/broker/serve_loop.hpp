#pragma once
// The service's main loop: accept, admit and hand each connection to a
// session thread; leave after a minute with nothing to do; on SIGTERM or
// SIGINT remove every device still held, then leave.

#include <chrono>
#include <expected>
#include <memory>

#include "core/base/clock.hpp"
#include "src/helper/broker/helper_platform.hpp"
#include "src/helper/broker/lease_table.hpp"
#include "core/base/io_error.hpp"
#include "src/helper/broker/socket_activation.hpp"

namespace corvanta::helper::broker {

struct ServeOptions {
  std::shared_ptr<HelperPlatform> platform;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  ListenerSpec listener;
  std::chrono::milliseconds poll_timeout{5000};
  std::chrono::seconds idle_limit{60};
};

// Owns the listener and closes it, and the signal descriptor, on every way out.
IoResult<void> serve(int listener, const ServeOptions& options);

// Removes every lease's device and retries every pending cleanup, with the
// table locked throughout; an unconfirmed removal is the quarantine error.
IoResult<void> shut_down(Mutex<LeaseTable>& table);

}  // namespace corvanta::helper::broker
