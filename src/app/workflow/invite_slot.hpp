#pragma once
// The add-device wizard's invite on the workflow's side: the invite slot of
// the workflow's state, opened and closed by the loop's invite tick to follow
// the model's request and the window's visibility; the service readiness
// probe that starts its session; and, once a device has joined, its role and
// the sharing draft.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/workflow/workflow_command.hpp"
#include "src/app/workflow/workflow_state.hpp"

namespace corvanta::app::workflow {

struct WorkflowShared;

inline constexpr std::string_view kPreferenceNotSaved = "Couldn't save this preference.";

// The open slot's mesh with its liveness, for the sharing commands; none
// without a draft, while the draft saves, while the mesh is busy or while a
// role change runs.
struct InviteContext {
  std::string mesh_id;
  Liveness live;
};
std::optional<InviteContext> invite_context(WorkflowShared& shared);

bool invite_slot_open(WorkflowShared& shared);
// Reconciles the slot with the model's request and the window, probes the
// service, follows the open session; run by the loop at most every 250 ms.
void invite_tick(const std::shared_ptr<WorkflowShared>& shared);
// Takes the slot out, stops its session and marks it no longer live.
void close_invite_slot(WorkflowShared& shared);
// The wizard's commands (invite, renewal, sharing, joined role); other
// commands are left alone.
void run_invite_action(const std::shared_ptr<WorkflowShared>& shared, const WorkflowCommand& command);

}  // namespace corvanta::app::workflow
