#include "core/app/lifecycle/daemon_exit.hpp"

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "core/app/lifecycle/reconcile.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {

using namespace std::chrono_literals;

namespace {

constexpr Clock::Duration kKillMargin = 1s;

constexpr Clock::Duration kStopCheckPause = 100ms;

const char* signal_name(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
  }
}

bool any_owned_daemon_running(const std::vector<std::shared_ptr<DaemonLink>>& links) {
  return std::ranges::any_of(links, [](const auto& link) { return link->owned_daemon_running(); });
}

}  // namespace

DaemonExitNotifier mesh_exit_notification(WeakAppModel model, std::string mesh_id) {
  return [model = std::move(model), mesh_id = std::move(mesh_id)](uint32_t launch_id) {
    if (std::optional<AppModel> live = model.lock()) handle_daemon_exit(*live, mesh_id, launch_id);
  };
}

std::string daemon_exit_text(const std::optional<DaemonEnd>& end) {
  std::string text(kDaemonStoppedUnexpectedly);
  if (!end) return text;
  text.pop_back();  // the full stop goes after the reason
  if (!end->signalled) return text + " (exit status " + std::to_string(end->code) + ").";
  text += " (killed by signal " + std::to_string(end->code);
  if (const char* name = signal_name(end->code)) text += std::string(", ") + name;
  return text + ").";
}

void handle_daemon_exit(AppModel& model, std::string_view mesh_id, uint32_t launch_id) {
  std::shared_ptr<DaemonLink> link = read_state(model, [&](const ModelState& state) {
    const MeshEntry* entry = state.find(mesh_id);
    return entry ? entry->runtime.daemon_handle : nullptr;
  });
  if (!link) return;
  std::optional<DaemonExit> exit = link->on_daemon_child_exit(launch_id);
  if (!exit) {
    // A launch check or a stop reports this exit; the snapshot still reads
    // what the link let go of.
    update_state(model, [](ModelState&) {});
    return;
  }
  // A daemon that used TUN is never restarted by the control cycle, and one
  // that died soon after its launch would only die again.
  const std::optional<Clock::Duration> lived = link->exited_daemon_age();
  const bool may_come_back = !link->daemon_child_tun() && lived && *lived >= kExitedDaemonGrace;
  update_state(model, [&](ModelState& state) {
    MeshEntry* entry = state.find(mesh_id);
    if (!entry) return;
    if (entry->operation.preparing_detail) {
      // The pending retry stays shown and the control cycle keeps watching.
      mark_mesh_preparing(*entry);
      return;
    }
    bool owned_by_operation =
        entry->operation.progress && std::holds_alternative<MeshRunState::Preparing>(entry->runtime.run_state.state);
    if (owned_by_operation) return;
    renew_mesh_context(*entry);
    reset_retry_bookkeeping(*entry);
    MeshRunState::Failed failure{daemon_exit_text(exit->end), std::move(exit->last_lines)};
    if (may_come_back) {
      // The control cycle's next step decides, once, whether the daemon
      // comes back; until then the mesh shows as connecting, not failed.
      entry->runtime.exit_failure = std::move(failure);
      entry->runtime.attach_pending = true;
      entry->runtime.run_state.state = MeshRunState::Connecting{};
    } else {
      entry->runtime.run_state.state = std::move(failure);
    }
  });
}

void begin_quit(AppModel& model) {
  if (model.context().exit_preparation) model.context().exit_preparation->start_exit_preparation();
  std::vector<std::shared_ptr<CancelHandle>> cancels;
  std::vector<std::shared_ptr<DaemonLink>> links;
  update_state(model, [&](ModelState& state) {
    if (std::exchange(state.quitting, true)) return;
    if (state.quit_cancel) state.quit_cancel->store(true);
    for (MeshEntry& entry : state.meshes) {
      entry.operation.serial = state.next_serial();
      if (entry.config_current) entry.config_current->store(false);
      if (entry.operation.cancel) cancels.push_back(entry.operation.cancel);
    }
    for (auto& [id, pending] : state.pending_operations) {
      pending.token.serial = state.next_serial();
      if (pending.cancel) cancels.push_back(pending.cancel);
    }
    for (MeshEntry& entry : state.meshes) {
      renew_mesh_context(entry);
      reset_retry_bookkeeping(entry);
      if (entry.runtime.daemon_handle) links.push_back(entry.runtime.daemon_handle);
    }
  });
  for (const auto& cancel : cancels) cancel->cancel();
  for (const auto& link : links) link->abort_daemon_start();
}

void shutdown_meshes(AppModel& model, Clock::Instant deadline) {
  const Clock::Instant stop_by = deadline - kKillMargin;
  begin_quit(model);
  std::vector<std::shared_ptr<DaemonLink>> links = update_state(model, [](ModelState& state) {
    std::vector<std::shared_ptr<DaemonLink>> held;
    for (const MeshEntry& entry : state.meshes) {
      if (entry.runtime.daemon_handle) held.push_back(entry.runtime.daemon_handle);
    }
    return held;
  });
  for (const auto& link : links) link->request_owned_daemon_stop(stop_by);

  Clock& clock = *model.context().clock;
  while (any_owned_daemon_running(links)) {
    Clock::Instant now = clock.now();
    if (now >= stop_by) break;
    clock.sleep_for(std::min<Clock::Duration>(stop_by - now, kStopCheckPause));
  }
  for (const auto& link : links) {
    std::shared_ptr<DaemonChild> child = link->current_daemon_child();
    if (child && child->is_running()) child->kill_daemon_child();
  }
  // Quitting: every link lets go of its ended daemon now rather than when
  // its exit is reported, so the snapshot no longer shows one held.
  for (const auto& link : links) link->cancel_daemon_link();
  update_state(model, [](ModelState&) {});
}

}  // namespace corvanta::app
