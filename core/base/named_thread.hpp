#pragma once
// The one way this program starts a thread. Every thread carries a name (the
// kernel keeps 15 bytes; ps, top and debuggers show it), and its body runs
// inside a handler that writes an escaping exception to standard error with
// that name: a failure ends its own thread, never the process.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/expected.hpp"
#include "core/base/log.hpp"

namespace corvanta {

class NamedThread;

// Starts `body` on a new thread named `name`. When no thread can be started
// the error says why and `body` is destroyed here, on the caller's side, so
// whatever it owned (a child process, a connection, a lease) is released
// there. Keep the returned thread to join it, or detach it and say why.
template <typename Body>
Expected<NamedThread, std::string> start_named_thread(std::string name, Body body,
                                                      logging::Component component = logging::Component::App);

// A started thread and its owner's duty to join it: destroying or replacing
// one that still runs waits for it to end.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept {
    if (this != &other) {
      join();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread() { join(); }

  bool joinable() const noexcept { return thread_.joinable(); }
  std::thread::id id() const noexcept { return thread_.get_id(); }
  // For signalling the thread (pthread_kill).
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

  // Waits for the thread to end. Called on the thread itself (its owner was
  // released by its own body) it lets the thread go instead: it ends as soon
  // as the body returns, and waiting for itself would never end.
  void join() noexcept;

  // Lets the thread run on without an owner. Only for a thread that must
  // outlive whoever started it; every call says why.
  void detach() noexcept {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  template <typename Body>
  friend Expected<NamedThread, std::string> start_named_thread(std::string name, Body body,
                                                               logging::Component component);
  explicit NamedThread(std::thread thread) : thread_(std::move(thread)) {}

  std::thread thread_;
};

namespace thread_detail {

// Gives the calling thread `name`, cut to the kernel's 15 bytes.
void set_current_name(const std::string& name) noexcept;
// "thread <name> failed: <what>" on standard error under `component`.
void report_failure(logging::Component component, std::string_view name, std::string_view what) noexcept;
// Runs `body(argument)` as the body of a thread named `name`, reporting an
// escaping exception.
void run_body(const std::string& name, logging::Component component, void (*body)(void*), void* argument) noexcept;

}  // namespace thread_detail

template <typename Body>
Expected<NamedThread, std::string> start_named_thread(std::string name, Body body, logging::Component component) {
  auto owned = std::make_unique<Body>(std::move(body));
  std::string failure = "could not start thread " + name + ": ";
  try {
    std::thread thread([name = std::move(name), component, owned = std::move(owned)]() mutable {
      thread_detail::run_body(name, component, [](void* task) { (*static_cast<Body*>(task))(); }, owned.get());
    });
    return NamedThread(std::move(thread));
  } catch (const std::system_error& error) {
    return std::unexpected(failure + error.what());
  }
}

}  // namespace corvanta
