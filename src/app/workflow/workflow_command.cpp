/*
 * Gives each mesh action its kind byte and decides which commands an uninstall refuses. The guard
 * asks the worker test about mesh actions, so a setting edit counts as no work in both.
 */
#include "src/app/workflow/workflow_command.hpp"

#include <iterator>

namespace corvanta::app::workflow {

uint8_t mesh_action_kind_byte(const MeshActionKind& kind) {
  // Bytes of the kinds after EditSetting, in the variant's order (14 is unused).
  static constexpr uint8_t kFixedKindBytes[] = {8, 9, 10, 11, 12, 13, 15, 16, 17, 18};
  static_assert(std::size(kFixedKindBytes) + 1 == std::variant_size_v<MeshActionKind>);
  if (const auto* edit = std::get_if<mesh_action::EditSetting>(&kind)) {
    return static_cast<uint8_t>(edit->edit.index());
  }
  // EditSetting is index 0 and has returned above, so Start at index 1 reads entry 0 (8) and
  // ProbeStatus at 7 reads entry 6 (15).
  return kFixedKindBytes[kind.index() - 1];
}

bool runs_on_mesh_worker(const MeshActionKind& kind) {
  return !std::holds_alternative<mesh_action::EditSetting>(kind);
}

bool is_uninstall_guarded(const WorkflowCommand& command) {
  if (const auto* action = std::get_if<MeshAction>(&command)) {
    return runs_on_mesh_worker(action->action);
  }
  return std::holds_alternative<command::Enrollment>(command) ||
         std::holds_alternative<command::OfferReplacement>(command) ||
         std::holds_alternative<command::OpenInvite>(command) ||
         std::holds_alternative<command::RenewInvite>(command);
}

}  // namespace corvanta::app::workflow
