/*
 * Turns a settings edit into the action to post: a mesh action is wrapped as it stands, token
 * included, while a consent request becomes a command with the mesh id and the action as a number.
 */
#include "src/app/pages/settings_message.hpp"

#include <type_traits>

namespace corvanta::app::pages {

std::optional<workflow::UiAction> settings_message(const SettingsEdit& edit) {
  return std::visit(
      [](const auto& change) -> std::optional<workflow::UiAction> {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, workflow::MeshAction>) {
          return workflow::UiAction{workflow::ui_action::Carried{change}};
        } else {
          // Must come before the dereference below, which needs a set action.
          if (!change.action) return std::nullopt;
          return workflow::UiAction{workflow::ui_action::Carried{
              workflow::command::DesktopConsent{change.mesh_id, static_cast<uint8_t>(*change.action)}}};
        }
      },
      edit);
}

}  // namespace corvanta::app::pages
