#include "core/base/named_thread.hpp"

#include <pthread.h>

#include <exception>

namespace corvanta {

void NamedThread::join() noexcept {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

namespace thread_detail {

void set_current_name(const std::string& name) noexcept {
  // The kernel refuses a name of more than 15 bytes rather than cutting it.
  const std::string shown = name.substr(0, 15);
  (void)pthread_setname_np(pthread_self(), shown.c_str());
}

void report_failure(logging::Component component, std::string_view name, std::string_view what) noexcept {
  try {
    std::string text = "thread ";
    text += name;
    text += " failed: ";
    text += what;
    logging::write(component, logging::Severity::Warning, text);
  } catch (...) {
    // Out of memory while reporting: the thread still ends alone.
  }
}

void run_body(const std::string& name, logging::Component component, void (*body)(void*), void* argument) noexcept {
  set_current_name(name);
  try {
    body(argument);
  } catch (const std::exception& error) {
    report_failure(component, name, error.what());
  } catch (...) {
    report_failure(component, name, "unknown exception");
  }
}

}  // namespace thread_detail
}  // namespace corvanta
