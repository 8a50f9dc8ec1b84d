#pragma once
// The card of a device that has just joined: its role with the Member/Admin
// choice, what it can already use on this computer, what it cannot and, in
// the sharing step, a chip per blocked service that opens it.

#include <cstdint>
#include <optional>
#include <string>

#include "src/app/texts/role_texts.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::invite_view {

using workflow::UiAction;

// Only the sharing step has one.
struct RoleCardSharing {
  bool has_export_folder = false;
  bool levels_blocked = false;  // a save or a role change is under way
  friend bool operator==(const RoleCardSharing&, const RoleCardSharing&) = default;
};

inline constexpr uint8_t kFilesSetting = 1;

vyx::Element role_segment(const texts::PeerRoleTexts& role, const vyx::Sender<UiAction>& sender, bool editable,
                          uint8_t index, const std::string& label, const view::Palette& palette);

// What a chip posts: the folder chooser for Files without a folder (unless
// it turns Files off), else the level itself.
UiAction service_chip_action(const texts::NotSharedEntry& entry, const RoleCardSharing& sharing);

vyx::Element role_card(const texts::PeerRoleTexts& role, const std::optional<RoleCardSharing>& sharing,
                       const view::Palette& palette, vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::invite_view
