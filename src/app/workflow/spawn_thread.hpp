#pragma once
// Starting the workflow's detached threads. A thread that cannot be started
// ends the process: the workflow cannot run without it.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace corvanta::app::workflow {

inline void spawn_detached(const std::string& name, std::function<void()> body, const char* what = "failed to spawn thread") {
  try {
    std::thread thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "corvanta: %s: %s\n", what, error.what());
    std::abort();
  }
}

}  // namespace corvanta::app::workflow
