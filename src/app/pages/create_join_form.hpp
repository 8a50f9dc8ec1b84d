#pragma once
// The inputs with which the user creates a mesh, joins one with an invite
// link, or makes this device the owner of a replacement mesh. Everything it
// edits lives in the main window's form state.

#include <cstdint>
#include <optional>

#include "src/app/pages/main_window_content.hpp"
#include "src/app/view/palette.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

enum class CreateJoinMode : uint8_t { OwnerReplacement, Join, Create };

CreateJoinMode create_join_mode(const std::optional<WorkflowProjection>& projection, bool join_selected);

vyx::Element create_join_form(vyx::Sender<UiAction> sender, vyx::Signal<std::optional<WorkflowProjection>> projection,
                              const view::Palette& palette, CreateJoinFormState form);

}  // namespace corvanta::app::pages
