#pragma once
// Detached worker threads that own their task. When the thread cannot be
// started the task is destroyed on the caller's side, so whatever it owned (a
// child process, a connection, a lease) is released there.

#include <sys/prctl.h>

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "core/base/log.hpp"

namespace corvanta {

// The kernel keeps 15 bytes of a thread's name; longer names are cut there.
// A failure escaping the task is logged under `component` and ends only
// that thread.
template <typename Task>
bool start_named_thread(std::string name, Task task, logging::Component component = logging::Component::App) {
  auto owned = std::make_unique<Task>(std::move(task));
  try {
    std::thread thread([name = std::move(name), component, owned = std::move(owned)]() mutable {
      ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      try {
        (*owned)();
      } catch (const std::exception& error) {
        logging::write(component, logging::Severity::Warning, name + " failed: " + error.what());
      } catch (...) {
        logging::write(component, logging::Severity::Warning, name + " failed");
      }
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvanta
