#pragma once
// Detached service threads that own their task. When the thread cannot be
// started the task is dropped on the caller's side, so whatever it owned (a
// connection, an admission slot) is released there.

#include <sys/prctl.h>

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "core/base/log.hpp"

namespace corvanta::helper::broker {

// The kernel keeps 15 bytes of a thread's name; longer names are cut there.
// A failure escaping the task is logged and ends only that thread.
template <typename Task>
bool start_named_thread(const char* name, Task task) {
  auto owned = std::make_unique<Task>(std::move(task));
  try {
    std::thread thread([name, owned = std::move(owned)]() mutable {
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
      try {
        (*owned)();
      } catch (const std::exception& error) {
        logging::write(logging::Component::TunHelper, logging::Severity::Warning,
                       std::string(name) + " failed: " + error.what());
      } catch (...) {
        logging::write(logging::Component::TunHelper, logging::Severity::Warning, std::string(name) + " failed");
      }
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvanta::helper::broker
