#pragma once
// The add-device wizard's invite on the workflow's side: one mesh's invite
// session, opened and closed by the loop's invite tick to follow the model's
// request and the window's visibility, and the wizard's invite commands.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app/invite_session.hpp"
#include "core/base/clock.hpp"
#include "src/app/workflow/workflow_command.hpp"

namespace corvanta::app::workflow {

struct WorkflowShared;

inline constexpr std::string_view kPreferenceNotSaved = "Couldn't save this preference.";

struct InviteSlot {
  std::string mesh_id;
  // The flag byte that came with the model's request.
  uint8_t first_device = 0;
  std::shared_ptr<InviteSession> session;
  // 1 while the slot is open; the slot's jobs stop or drop their results at 0.
  std::shared_ptr<std::atomic<uint8_t>> live = std::make_shared<std::atomic<uint8_t>>(1);
  // The last one-second wake that redraws the wizard's countdown.
  Clock::Instant last_wake{};
};

bool invite_slot_open(WorkflowShared& shared);
// Reconciles the slot with the model's request and the window, and follows
// the open session; run by the loop at most every 250 ms.
void invite_tick(const std::shared_ptr<WorkflowShared>& shared);
// Takes the slot out, stops its session and marks it no longer live.
void close_invite_slot(WorkflowShared& shared);
// OpenInvite, CloseInvite, DecideInvite, SetRequireApproval and RenewInvite; other commands are left alone.
void run_invite_action(const std::shared_ptr<WorkflowShared>& shared, const WorkflowCommand& command);

}  // namespace corvanta::app::workflow
