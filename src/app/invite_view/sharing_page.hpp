#pragma once
// The add-device wizard's last page: the joined device with its role, and
// what this computer shares with the mesh, saved by "Finish".

#include <cstddef>
#include <string>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/invite_wizard.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::invite_view {

using workflow::UiAction;

inline constexpr const char* kSavedForNextStartText =
    "Saved. These changes take effect the next time the service running this mesh starts.";

// A 680 px square with a radial glow of `colour` (its half for the theme)
// fading out from the centre.
std::string glow_background_svg(vyx::ThemedColor colour, bool dark);

// While no drop-down list is open (`popups` is 0), Escape posts
// CloseInvite; an effect of the current scope.
void wizard_escape_binding(vyx::Signal<std::size_t> popups, vyx::Sender<UiAction> sender);

// The page for the wizard's sharing step (`state.sharing` is present).
vyx::Element sharing_page(const workflow::InviteWizardState& state, const view::Palette& palette,
                          vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::invite_view
