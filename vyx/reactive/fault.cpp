/*
 * Turns a caught exception into one line of text naming the component it happened in, and hands it
 * to a process-wide sink, or to standard error when none is set.
 */
#include "vyx/reactive/fault.hpp"

#include <cstdio>
#include <mutex>
#include <typeindex>

namespace vyx {

namespace {

std::mutex log_mutex;
std::function<void(const std::string&)> fault_log;

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

void report_fault(NodeId owner, std::string_view where, std::exception_ptr error) {
  std::string component = "the root";
  // The name is a context, so the search climbs from the failing node through its owners.
  std::shared_ptr<void> name = Runtime::current().lookup_from(owner, std::type_index(typeid(ComponentName)));
  if (name) component = static_cast<ComponentName*>(name.get())->name;
  write_fault_line("vyx: " + std::string(where) + " of " + component + " failed: " + describe(error));
}

void write_fault_line(const std::string& line) {
  // The lock is held while the sink runs, so a sink must not call write_fault_line or
  // set_fault_log itself.
  std::lock_guard lock(log_mutex);
  if (fault_log) {
    fault_log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void set_fault_log(std::function<void(const std::string&)> log) {
  std::lock_guard lock(log_mutex);
  fault_log = std::move(log);
}

}  // namespace vyx
