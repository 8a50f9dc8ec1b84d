/*
 * Maps each action a page can post to the workflow command it submits, choosing the branch at
 * compile time by variant alternative, and builds the folder command once a folder has been
 * chosen.
 */
#include "src/app/workflow/ui_action.hpp"

#include <type_traits>

namespace corvanta::app::workflow {

std::optional<WorkflowCommand> command_for_ui_action(UiAction action) {
  return std::visit(
      [](auto&& value) -> std::optional<WorkflowCommand> {
        using A = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<A, ui_action::Carried> || std::is_same_v<A, ui_action::PassThrough>) {
          return std::move(value.command);
        } else if constexpr (std::is_same_v<A, ui_action::Navigate>) {
          return command::ShowPage{value.page};
        } else if constexpr (std::is_same_v<A, ui_action::SelectMesh>) {
          return command::SelectMesh{std::move(value.instance)};
        } else if constexpr (std::is_same_v<A, ui_action::RefreshRecovery>) {
          return command::RefreshRecovery{};
        } else {
          // An alternative added to UiAction without a branch of its own stops the build here
          // instead of silently submitting nothing.
          static_assert(std::is_same_v<A, ui_action::CopyText> || std::is_same_v<A, ui_action::ChooseExportFolder>);
          return std::nullopt;
        }
      },
      std::move(action));
}

command::SetExportFolder export_folder_chosen(std::string path, std::optional<AccessLevel> level) {
  // An absent level travels as kKeepFilesLevel in the same numeric slot as a real one.
  return command::SetExportFolder{
      std::move(path), level ? static_cast<uint8_t>(*level) : command::kKeepFilesLevel};
}

}  // namespace corvanta::app::workflow
