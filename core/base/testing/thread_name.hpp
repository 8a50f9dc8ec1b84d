#pragma once

#include <pthread.h>

#include <string>

namespace corvanta::testing {

// The kernel's name of the calling thread (at most 15 characters).
inline std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace corvanta::testing
