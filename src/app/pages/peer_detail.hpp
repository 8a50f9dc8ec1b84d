#pragma once
// The block that opens below an expanded peer row: the peer's facts, its
// Remote Desktop notice, its services with the "Desktop" button and, for
// owners and admins, the role and removal actions.

#include <optional>
#include <string>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/mesh_row.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

using workflow::PeerRow;
using workflow::UiAction;

// The colour of a peer's link dot and link fact.
vyx::ThemedColor link_color(const PeerRow& row, const view::Palette& palette);

// `own_role`: this device's role word in the mesh; `added_by`: who added the
// peer, already worded; `routable`: the mesh routes overlay addresses, so the
// peer's address is worth copying.
vyx::Element peer_detail(const PeerRow& row, const std::string& own_role, const std::optional<std::string>& added_by,
                         bool routable, const std::string& mesh_id, const view::Palette& palette,
                         vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::pages
