#pragma once
// Watches logind's PrepareForSleep signal on the system bus and publishes
// into the session sleep state: 0 when the computer is about to sleep, 1 when
// it has resumed, 3 for a signal that does not read as one boolean and when
// the bus closes the stream.

#include <memory>
#include <string>

#include "core/base/expected.hpp"
#include "core/base/named_thread.hpp"
#include "desktop/platform/session/session_sleep.hpp"

namespace corvanta::viewer {

// Connects and subscribes on the calling thread, then starts the watcher
// thread; a D-Bus failure (no system bus, no logind) is returned and no
// thread starts.
Expected<NamedThread, std::string> watch_prepare_for_sleep(std::shared_ptr<SleepState> state);

}  // namespace corvanta::viewer
