/*
 * Stands in for real daemon processes and their control endpoint, so that a test decides when a
 * daemon ends, what it answers and what a stop request does. The launcher takes the next scripted
 * run for a launch and hands out a child whose state is computed from the clock, with no process
 * or thread behind it. The transport records what it is asked and answers through replaceable
 * callbacks. The clock is held by reference and must outlive these objects. Callbacks run with the
 * mutex released, so they may call back into the object that invoked them.
 */
#pragma once
// A scripted daemon launcher and control transport on a manual clock, for
// the tests of the daemon link and of the model's lifecycle operations.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/daemon_launcher.hpp"
#include "core/base/clock.hpp"
#include "core/control/control_transport.hpp"

namespace corvanta::app::testing {

using control::ControlError;
using control::DaemonProbe;
using control::StatusReply;

inline const std::string kAdoptedRefusal =
    "Linux never signals an adopted process; use its verified control endpoint for an explicit stop";

inline DaemonProbe running_probe(StatusReply status = {}) { return {DaemonProbe::Running{std::nullopt, status}}; }
inline DaemonProbe not_running() { return {DaemonProbe::NotRunning{}}; }

// A launched daemon whose life is measured on the manual clock.
class ScriptedChild final : public DaemonChild {
 public:
  // The end is fixed at construction: with the clock at 10 s and a lifetime of 5 s, the child runs
  // until the clock reads 15 s. Without a lifetime only a kill ends it.
  ScriptedChild(uint32_t id, const Clock& clock, std::optional<Clock::Duration> lifetime)
      : id_(id), clock_(clock), exit_at_(lifetime ? std::optional(clock.now() + *lifetime) : std::nullopt) {}
  uint32_t launch_id() const override { return id_; }
  bool is_running() const override {
    std::lock_guard lock(mutex_);
    // The exit instant itself already counts as ended, which matches the >= in daemon_end; the two
    // must keep the same boundary.
    return !killed_at_ && (!exit_at_ || clock_.now() < *exit_at_);
  }
  void kill_daemon_child() override {
    std::lock_guard lock(mutex_);
    // Only the first kill sets the time, so repeated stops do not move what killed_at reports.
    if (!killed_at_) killed_at_ = clock_.now();
  }
  // Killed: by SIGKILL; ended on its own: with `exit_status`.
  std::optional<DaemonEnd> daemon_end() const override {
    std::lock_guard lock(mutex_);
    // A kill is tested before the scripted exit, so it decides the result when both apply.
    if (killed_at_) return DaemonEnd{true, 9};
    if (exit_at_ && clock_.now() >= *exit_at_) return DaemonEnd{false, exit_status};
    return std::nullopt;
  }
  // Read when daemon_end is asked, not when the child ends, so a test can still change it after
  // the launch.
  int exit_status = 1;
  std::optional<uint64_t> native_handle() const override { return std::nullopt; }
  std::optional<Clock::Instant> killed_at() const {
    std::lock_guard lock(mutex_);
    return killed_at_;
  }

 private:
  const uint32_t id_;
  const Clock& clock_;
  const std::optional<Clock::Instant> exit_at_;
  mutable std::mutex mutex_;
  std::optional<Clock::Instant> killed_at_;
};

struct LaunchScript {
  std::optional<Clock::Duration> lifetime;  // none: runs until killed
  std::string output;
};

class ScriptedLauncher final : public DaemonLauncher {
 public:
  explicit ScriptedLauncher(const Clock& clock) : clock_(clock) {}

  bool supports_owned_daemons() const override { return refuses_privileged; }
  bool stops_owned_daemon_first() const override { return true; }
  bool launches_when_unreachable() const override { return true; }

  Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launch_daemon(const app::OperationPermit& guard,
                                                                         std::string_view, bool uses_tun,
                                                                         DaemonExitNotifier notifier) override {
    // Runs before the permit is checked and outside the mutex, so a test can make the permit stale
    // at the last moment and see the launch refused.
    if (before_launch) before_launch();
    std::lock_guard lock(mutex_);
    // A refused launch returns before the script, the ids and the recorded lists are touched, so
    // the next launch gets the same script entry.
    if (!app::permit_is_current(guard)) return std::unexpected(DaemonLaunchError{DaemonLaunchError::Kind::Quitting});
    // Entries are used up from the front. With two entries, the third launch gets the default
    // script: no output, and it runs until killed.
    LaunchScript next = script.empty() ? LaunchScript{} : script.front();
    if (!script.empty()) script.erase(script.begin());
    auto child = std::make_shared<ScriptedChild>(next_id_++, clock_, next.lifetime);
    // The three lists grow together under one lock, so index i means the same launch in each. Ids
    // start at 1, so children[0] has launch id 1.
    children.push_back(child);
    tun_flags.push_back(uses_tun);
    notifiers.push_back(std::move(notifier));
    output_ = next.output;
    return child;
  }
  std::optional<std::string> prepare_daemon_launch(std::string_view, app::ExitPreparation&,
                                                   const std::atomic<bool>&, uint64_t) override {
    if (on_prepare) on_prepare();
    return std::nullopt;
  }
  // The argument is ignored: this is the output scripted for the latest launch, whichever daemon
  // is asked about.
  std::string daemon_output(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return output_;
  }
  Expected<void, std::string> stop_adopted_daemon(std::string_view) override {
    return std::unexpected(kAdoptedRefusal);
  }
  Expected<void, std::string> take_over_daemon(std::string_view, DaemonExitNotifier) override {
    return std::unexpected("taking over a daemon is supported only on Windows");
  }

  size_t launches() const {
    std::lock_guard lock(mutex_);
    return children.size();
  }
  // at() throws for a launch that has not happened, so a wrong index fails the test instead of
  // reading past the end.
  std::shared_ptr<ScriptedChild> child(size_t i) const {
    std::lock_guard lock(mutex_);
    return children.at(i);
  }

  bool refuses_privileged = true;
  std::vector<LaunchScript> script;
  std::vector<bool> tun_flags;
  std::vector<DaemonExitNotifier> notifiers;  // one per launch, as the watcher would call it
  std::function<void()> on_prepare;
  std::function<void()> before_launch;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptedChild>> children;
  std::string output_;
  uint32_t next_id_ = 1;
};

class ScriptedTransport final : public control::ControlTransport {
 public:
  explicit ScriptedTransport(const Clock& clock) : clock_(clock) {}

  // No shared connection is offered: polls go one request each, as on Linux.
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> shared_connection(std::string_view,
                                                                                      Clock::Instant) override {
    return std::unique_ptr<control::CycleConnection>{};
  }
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> open_cycle_connection(
      std::string_view, Clock::Duration) override {
    return std::unexpected(ControlError::not_responding());
  }
  // The callback is copied under the lock and called after it is released, so it may call
  // set_answer without deadlocking, and a replacement affects later probes only. The budget is
  // recorded even when no answer is set.
  DaemonProbe query_daemon_identity(std::string_view, Clock::Duration budget) override {
    std::function<DaemonProbe()> current;
    {
      std::lock_guard lock(mutex_);
      probe_budgets.push_back(budget);
      current = answer;
    }
    return current ? current() : not_running();
  }
  Expected<control::ControlReply, ControlError> control_request(std::string_view,
                                                                const control::ControlRequest& request,
                                                                Clock::Duration) override {
    // Shutdown is kept apart from other requests: it is recorded as a time in shutdown_times, not
    // in requests, and is answered Ok. Nothing stops by itself, so a test that wants the daemon to
    // end must do that in on_shutdown.
    if (std::holds_alternative<control::request::Shutdown>(request)) {
      std::function<void()> react;
      {
        std::lock_guard lock(mutex_);
        shutdown_times.push_back(clock_.now());
        react = on_shutdown;
      }
      if (react) react();
      return control::ControlReply{control::reply::Ok{}};
    }
    std::function<Expected<control::ControlReply, ControlError>(const control::ControlRequest&)> reply;
    {
      std::lock_guard lock(mutex_);
      requests.push_back(request);
      reply = on_request;
    }
    if (reply) return reply(request);
    return control::ControlReply{control::reply::Ok{}};
  }
  const Clock& clock() const override { return clock_; }

  void set_answer(std::function<DaemonProbe()> a) {
    std::lock_guard lock(mutex_);
    answer = std::move(a);
  }
  size_t shutdowns() const {
    std::lock_guard lock(mutex_);
    return shutdown_times.size();
  }

  std::function<DaemonProbe()> answer;
  std::function<void()> on_shutdown;
  // Answers every request but `shutdown`; `ok` when unset.
  std::function<Expected<control::ControlReply, ControlError>(const control::ControlRequest&)> on_request;
  std::vector<control::ControlRequest> requests;
  std::vector<Clock::Duration> probe_budgets;
  std::vector<Clock::Instant> shutdown_times;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
};

}  // namespace corvanta::app::testing
