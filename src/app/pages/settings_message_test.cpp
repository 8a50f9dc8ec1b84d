/*
 * Checks both kinds of edit by unpacking the returned action down to the command it carries, and
 * the one case that gives no action.
 */
#include "src/app/pages/settings_message.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::pages {
namespace {

TEST(SettingsMessage, CarriesTheMeshActionOrTheConsentOfAnUsableButton) {
  const workflow::MeshAction reload{"demo", workflow::mesh_action::Reload{}, OperationToken{7, 1}};
  const std::optional<workflow::UiAction> applied = settings_message(reload);
  ASSERT_TRUE(applied);
  const auto& carried = std::get<workflow::ui_action::Carried>(*applied);
  const auto& action = std::get<workflow::MeshAction>(carried.command);
  EXPECT_EQ(action.mesh_id, "demo");
  EXPECT_EQ(action.operation_token, (OperationToken{7, 1}));

  // The command holds the consent as a bare number, so two values are tried: a fixed number could
  // match one of them but not both.
  for (control::ConsentAction consent : {control::ConsentAction::AskAgain, control::ConsentAction::Revoke}) {
    const std::optional<workflow::UiAction> asked = settings_message(DesktopConsentEdit{"demo", consent});
    ASSERT_TRUE(asked);
    const auto& command =
        std::get<workflow::command::DesktopConsent>(std::get<workflow::ui_action::Carried>(*asked).command);
    EXPECT_EQ(command.mesh_id, "demo");
    EXPECT_EQ(command.action, static_cast<uint8_t>(consent));
  }
  // A button without an action yields nothing even though its mesh id is set.
  EXPECT_FALSE(settings_message(DesktopConsentEdit{"demo", std::nullopt}));
}

}  // namespace
}  // namespace corvanta::app::pages
