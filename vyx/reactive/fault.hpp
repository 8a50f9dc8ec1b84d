#pragma once
// Fault containment: an exception thrown by page code (an effect, a memo, an
// event handler, a task) is caught where that code was called, reported in
// one line naming the component it belongs to, and the engine goes on.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "vyx/reactive/runtime.hpp"

namespace vyx {

// Provided as a context by each mounted component, so a fault can name it.
struct ComponentName {
  std::string name;
};

// Reports the exception being handled: `where` says what failed ("effect",
// "handler", "task"), `owner` is the reactive node it ran under.
void report_fault(NodeId owner, std::string_view where, std::exception_ptr error);

// Where fault lines go (standard error when unset); process-wide, for tests
// and hosts that log through their own channel. An empty function restores
// the default.
void set_fault_log(std::function<void(const std::string&)> log);
// Writes one line where fault lines go.
void write_fault_line(const std::string& line);

// Runs `f`, containing any exception it throws.
template <typename F>
bool contain_faults(NodeId owner, std::string_view where, F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (...) {
    report_fault(owner, where, std::current_exception());
    return false;
  }
}

}  // namespace vyx
