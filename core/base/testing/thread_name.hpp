#pragma once
// Test support: the calling thread's name as the kernel keeps it.

#include <pthread.h>

#include <string>

namespace corvanta::testing {

inline std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace corvanta::testing
