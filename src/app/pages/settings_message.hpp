#pragma once
// What a settings or sharing button applies, and the action it posts for it.

#include <optional>
#include <variant>

#include "src/app/workflow/ui_action.hpp"

namespace corvanta::app::pages {

// A change of a mesh (a setting edit, Reload, Apply...) stamped with the
// mesh's operation as the page saw it.
using SettingsEdit = std::variant<workflow::MeshAction>;

// The action that applies `edit`; none when there is nothing to apply.
std::optional<workflow::UiAction> settings_message(const SettingsEdit& edit);

}  // namespace corvanta::app::pages
