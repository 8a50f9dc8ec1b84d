#pragma once
// The sharing step's editor: what this computer shares with the mesh, one
// card per service (Files with its folder and Writes, Shell, Ports, Remote
// Desktop), each with its level picker. A pure view of the step's record:
// the pickers and buttons post, the next projection shows the result.

#include <optional>
#include <string>

#include "src/app/invite_view/level_picker.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/invite_wizard.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::invite_view {

using workflow::SharingStepView;

inline constexpr const char* kSettingsSavingReason = "Settings are saving.";
inline constexpr const char* kNoFolderChosen = "No folder chosen";

// A box with the surface colour and a 1 px border.
vyx::Element panel_card(float corner_radius, const view::Palette& palette);
// A panel card that clips `content`, filling it; with a tint the content's
// background is the tint at 3.5 %.
vyx::Element tinted_card(float corner_radius, std::optional<vyx::ThemedColor> tint, vyx::Element content,
                         const view::Palette& palette);
// A square tile of `tile` px with the kit's icon at `glyph` px, the colour
// at 13 % behind it.
vyx::Element icon_tile(float tile, float glyph, std::string icon, vyx::ThemedColor colour);
// The icon at 12 px and the name beside it.
vyx::Element service_heading(std::string icon, std::string name, const view::Palette& palette);

// One service card of the Files and Shell row.
struct SharingServiceSpec {
  std::optional<vyx::Element> inset;
  std::string name;
  std::string icon;
  std::string description;
  vyx::ThemedColor accent;
  SharedService service = SharedService::Shell;
};

// The step's level of a service.
AccessLevel shared_level(const FirstJoinLevels& levels, SharedService service);

vyx::Element sharing_level_row(SharingServiceSpec spec, const SharingStepView& step, const view::Palette& palette,
                               const vyx::Sender<UiAction>& sender);

vyx::Element sharing_level_editor(const SharingStepView& step, const view::Palette& palette,
                                  vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::invite_view
