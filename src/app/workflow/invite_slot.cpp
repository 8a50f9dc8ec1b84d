#include "src/app/workflow/invite_slot.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include "src/app/workflow/workflow_services.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

namespace {

void release(InviteSlot& slot) {
  if (slot.session) stop_invite(*slot.session);
  slot.live->store(0);
}

// Under the invite lock: takes the slot out when there is one.
bool take_out(std::optional<InviteSlot>& slot) {
  if (!slot) return false;
  release(*slot);
  slot.reset();
  return true;
}

InviteSlot open_slot(const std::shared_ptr<WorkflowShared>& shared, const FirstJoinPrompt& request) {
  InviteSlot slot;
  slot.mesh_id = request.mesh_id;
  slot.first_device = request.kind;
  slot.last_wake = shared->clock.now();
  slot.session = shared->services->new_invite_session(request.mesh_id);
  // The session's worker outlives nothing it must not: it only wakes a
  // workflow that still exists.
  std::weak_ptr<WorkflowShared> weak = shared;
  set_invite_listener(*slot.session, [weak] {
    if (auto alive = weak.lock()) wake_workflow(*alive);
  });
  renew_invite(*slot.session);
  return slot;
}

}  // namespace

bool invite_slot_open(WorkflowShared& shared) { return shared.invite.lock_ignoring_poison()->has_value(); }

void invite_tick(const std::shared_ptr<WorkflowShared>& shared) {
  const bool visible = shared->projection.lock_ignoring_poison()->window_visible;
  const std::optional<FirstJoinPrompt> request = visible ? shared->services->invite_request() : std::nullopt;
  bool wake = false;
  {
    auto slot = shared->invite.lock_ignoring_poison();
    if (*slot && (!request || (*slot)->mesh_id != request->mesh_id || (*slot)->first_device != request->kind)) {
      wake = take_out(*slot);
    }
    if (request && !*slot) {
      *slot = open_slot(shared, *request);
      wake = true;
    } else if (*slot) {
      invite_session_tick(*(*slot)->session);
      const Clock::Instant now = shared->clock.now();
      if (now - (*slot)->last_wake >= std::chrono::seconds(1)) {
        (*slot)->last_wake = now;
        wake = true;
      }
    }
  }
  if (wake) wake_workflow(*shared);
}

void close_invite_slot(WorkflowShared& shared) {
  auto slot = shared.invite.lock_ignoring_poison();
  take_out(*slot);
}

void run_invite_action(const std::shared_ptr<WorkflowShared>& shared, const WorkflowCommand& command) {
  WorkflowServices& services = *shared->services;
  if (const auto* open = std::get_if<command::OpenInvite>(&command)) {
    // The tick opens the slot once the model asks for the wizard.
    services.request_invite(open->mesh_id);
    wake_workflow(*shared);
  } else if (std::holds_alternative<command::CloseInvite>(command)) {
    close_invite_slot(*shared);
    // Withdrawn, or the next tick would open the invite again.
    services.clear_invite_request();
    wake_workflow(*shared);
  } else if (const auto* decide = std::get_if<command::DecideInvite>(&command)) {
    auto slot = shared->invite.lock_ignoring_poison();
    if (*slot && invite_view_state(*(*slot)->session).pending_request) {
      send_invite_decision(*(*slot)->session, decide->approve);
    }
  } else if (const auto* approval = std::get_if<command::SetRequireApproval>(&command)) {
    const bool stored = services.set_invite_requires_approval(approval->on);
    republish(*shared, [&](WorkflowProjection& projection) {
      if (stored) {
        projection.preference_notice.reset();
      } else {
        projection.preference_notice = std::string(kPreferenceNotSaved);
      }
    });
    wake_workflow(*shared);
  } else if (std::holds_alternative<command::RenewInvite>(command)) {
    auto slot = shared->invite.lock_ignoring_poison();
    if (*slot) {
      stop_invite(*(*slot)->session);
      renew_invite(*(*slot)->session);
    }
  }
}

}  // namespace corvanta::app::workflow
