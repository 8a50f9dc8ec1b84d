/*
 * Pins the numbers that commands and mesh actions carry, and checks which commands the uninstall
 * guard covers. It then feeds page actions through their conversion and looks at the resulting
 * command, or at the absence of one. The cases call plain functions on values, so they need no
 * workflow thread and can run in any order.
 */
#include "src/app/workflow/workflow_command.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/ui_action.hpp"

namespace corvanta::app::workflow {
namespace {

TEST(WorkflowCommandTest, TagsFollowTheCommandOrder) {
  // A command inserted ahead of MeshAction shifts all four positions, while one added between
  // DetachMesh and RequestUninstall moves only the last two; the size check catches an addition at
  // the end as well.
  EXPECT_EQ(WorkflowCommand(MeshAction{}).index(), 5u);
  EXPECT_EQ(WorkflowCommand(command::DetachMesh{}).index(), 9u);
  EXPECT_EQ(WorkflowCommand(command::RequestUninstall{}).index(), 24u);
  EXPECT_EQ(WorkflowCommand(command::BeginExit{}).index(), 27u);
  EXPECT_EQ(std::variant_size_v<WorkflowCommand>, 28u);
}

TEST(WorkflowCommandTest, MeshActionKindBytes) {
  const OperationId id{1};
  // The two edits take their byte from the inner variant's position, the rest from the fixed
  // table; 13 followed by 15 shows the skipped value.
  const std::pair<MeshActionKind, uint8_t> cases[] = {
      {mesh_action::EditSetting{setting_edit::DisplayName{"a"}}, 0},
      {mesh_action::EditSetting{setting_edit::Access{}}, 7},
      {mesh_action::Start{}, 8},
      {mesh_action::ReloadKeepingEdits{}, 13},
      {mesh_action::ProbeStatus{}, 15},
      {mesh_action::Recover{id}, 16},
      {mesh_action::Abandon{id}, 17},
      {mesh_action::ConfirmAbandon{id}, 18},
  };
  for (const auto& [kind, byte] : cases) EXPECT_EQ(mesh_action_kind_byte(kind), byte);
}

TEST(WorkflowCommandTest, UninstallGuardCoversWorkStartingCommandsOnly) {
  const auto edit = MeshAction{"m", mesh_action::EditSetting{setting_edit::Mtu{1400}}, {}};
  const auto start = MeshAction{"m", mesh_action::Start{}, {}};
  EXPECT_FALSE(is_uninstall_guarded(edit));
  EXPECT_TRUE(is_uninstall_guarded(start));
  EXPECT_TRUE(is_uninstall_guarded(command::OpenInvite{"m"}));
  EXPECT_TRUE(is_uninstall_guarded(command::RenewInvite{}));
  EXPECT_TRUE(is_uninstall_guarded(command::OfferReplacement{}));
  EXPECT_TRUE(is_uninstall_guarded(command::Enrollment{}));
  EXPECT_FALSE(is_uninstall_guarded(command::SelectMesh{"m"}));
  // Unguarded here, yet submitting it during an uninstall still returns false, because begin_exit
  // tests the flag itself.
  EXPECT_FALSE(is_uninstall_guarded(command::BeginExit{}));
}

TEST(UiActionTest, ShellActionsBecomeTheirCommands) {
  auto back = command_for_ui_action(ui_action::Navigate{0});
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<command::ShowPage>(*back).page, 0);
  auto select = command_for_ui_action(ui_action::SelectMesh{"home"});
  EXPECT_EQ(std::get<command::SelectMesh>(*select).mesh_id, "home");
  EXPECT_TRUE(std::holds_alternative<command::RefreshRecovery>(*command_for_ui_action(ui_action::RefreshRecovery{})));
  auto carried = command_for_ui_action(ui_action::Carried{command::OpenInvite{"m"}});
  EXPECT_EQ(std::get<command::OpenInvite>(*carried).mesh_id, "m");
  auto passed = command_for_ui_action(ui_action::PassThrough{command::WindowShown{}});
  EXPECT_TRUE(std::holds_alternative<command::WindowShown>(*passed));
  // An empty result means the action has no workflow command to submit.
  EXPECT_FALSE(command_for_ui_action(ui_action::CopyText{"x"}));
  EXPECT_FALSE(command_for_ui_action(ui_action::ChooseExportFolder{AccessLevel::Admin}));
}

TEST(UiActionTest, ChosenFolderCarriesTheLevelOrKeepsIt) {
  // The target is the level's number, so Off must arrive as 0 and stay distinct from no choice,
  // which becomes 255.
  EXPECT_EQ(export_folder_chosen("/d", AccessLevel::Member).target, 3);
  EXPECT_EQ(export_folder_chosen("/d", AccessLevel::Off).target, 0);
  EXPECT_EQ(export_folder_chosen("/d", std::nullopt).target, command::kKeepFilesLevel);
}

}  // namespace
}  // namespace corvanta::app::workflow
