#pragma once
// What a page posts: either a workflow command or one of the window shell's
// own actions. Only the clipboard and the folder chooser stay with the shell;
// everything else becomes a command.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/rules/access_level.hpp"
#include "src/app/workflow/workflow_command.hpp"

namespace corvanta::app::workflow {

namespace ui_action {
struct Carried {
  WorkflowCommand command;
};
struct Navigate {
  uint8_t page = 0;  // 0 from the header bar's back button
};
struct SelectMesh {
  std::string instance;
};
struct CopyText {
  std::string text;
};
struct RefreshRecovery {};
struct PassThrough {
  WorkflowCommand command;
};
// The files level to set once a folder is chosen, or none to keep it.
struct ChooseExportFolder {
  std::optional<AccessLevel> level;
};
}  // namespace ui_action

using UiAction = std::variant<ui_action::Carried, ui_action::Navigate, ui_action::SelectMesh, ui_action::CopyText,
                              ui_action::RefreshRecovery, ui_action::PassThrough, ui_action::ChooseExportFolder>;

// The command an action submits; none for the actions the shell carries out
// itself (copy text, choose export folder).
std::optional<WorkflowCommand> command_for_ui_action(UiAction action);

// The command a chosen folder submits for the request's level.
command::SetExportFolder export_folder_chosen(std::string path, std::optional<AccessLevel> level);

}  // namespace corvanta::app::workflow
