#pragma once
// What a settings or sharing button applies, and the action it posts for it.

#include <optional>
#include <string>
#include <variant>

#include "core/control/desktop_consent.hpp"
#include "src/app/workflow/ui_action.hpp"

namespace corvanta::app::pages {

// A consent button of a mesh's Remote Desktop sharing; without an action
// the button cannot be used now.
struct DesktopConsentEdit {
  std::string mesh_id;
  std::optional<control::ConsentAction> action;
};

// A change of a mesh (a setting edit, Reload, Apply...) stamped with the
// mesh's operation as the page saw it, or a consent request.
using SettingsEdit = std::variant<workflow::MeshAction, DesktopConsentEdit>;

// The action that applies `edit`; none when there is nothing to apply.
std::optional<workflow::UiAction> settings_message(const SettingsEdit& edit);

}  // namespace corvanta::app::pages
