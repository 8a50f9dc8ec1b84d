#pragma once
// Detached worker threads that own their task. If the thread cannot be
// started the task is destroyed on the caller's side, so whatever it owned
// (a child process, a lease) is released there.

#include <sys/prctl.h>

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "core/base/log.hpp"

namespace corvanta::platform {

// The kernel keeps 15 bytes of a thread's name; longer names are cut there.
template <typename Task>
bool start_named_thread(std::string name, Task task) {
  auto owned = std::make_unique<Task>(std::move(task));
  try {
    std::thread thread([name = std::move(name), owned = std::move(owned)]() mutable {
      ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      try {
        (*owned)();
      } catch (const std::exception& error) {
        logging::warn(name + " failed: " + error.what());
      } catch (...) {
        logging::warn(name + " failed");
      }
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvanta::platform
