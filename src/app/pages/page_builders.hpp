#pragma once
// Small builders shared by the pages: the hover hint, the copyable text, the
// guard on membership changes and the header's hinted button.

#include <optional>
#include <string>
#include <string_view>

#include "src/app/view/buttons.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

using workflow::UiAction;
using workflow::WorkflowProjection;

// The first reason why the mesh's membership cannot change now, if any.
std::optional<std::string> membership_block_reason(const std::optional<WorkflowProjection>& projection,
                                                   std::string_view mesh_id);

// The mesh action of `kind` with the mesh's token, exactly when no reason blocks it.
std::optional<UiAction> membership_edit_guard(const std::optional<WorkflowProjection>& projection,
                                              std::string_view mesh_id, workflow::MeshActionKind kind);

// `child` in a plain container whose hover tooltip is the hint bubble
// "help:<hint>"; `wrapper` styles the container. An empty hint shows no
// bubble and keeps the container, so the child stays mounted as it was.
vyx::Element help_hint(vyx::Element child, const std::string& hint, const view::Palette& palette,
                       vyx::Styles wrapper = {});

// The kit's button; with an action it carries `hint` as its tooltip.
vyx::Element mesh_header_button(view::ButtonSpec spec, const std::string& hint, vyx::Sender<UiAction> sender,
                                vyx::Styles wrapper = {});

// A focusable text "copy:<value>" whose click copies `value`.
vyx::Element copy_button(const std::string& value, std::optional<std::string> shown, const std::string& hint,
                         uint16_t weight, float size, const view::Palette& palette, vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::pages
