#pragma once
// The parts every settings row shares (its frame and label block), the rows
// the page builds itself (the rendezvous password and Move Mesh) and the
// explanation that stands in for the "Access levels" heading.

#include <optional>
#include <string>

#include "src/app/pages/setting_editors.hpp"

namespace corvanta::app::pages {

inline constexpr const char* kAccessLevelsExplanation =
    "Choose which devices can use this computer\u2019s shell, files, ports and Remote Desktop.\n"
    "Owner: only the mesh owner\n"
    "Admins: the owner and admins\n"
    "Members: every device in the mesh";

// How a label block takes its width: a text row's label has a fixed width
// (narrower when nested), other rows' labels take what the editor leaves.
enum class SettingsLabelWidth : uint8_t { Grow, Fixed, FixedNested };

vyx::Element settings_row_frame(bool nested);
vyx::Element settings_row_label(const std::string& label, const std::optional<std::string>& explanation,
                                const view::Palette& palette, SettingsLabelWidth width);
// The secondary 11.5-unit text of explanations and messages, in `colour`.
vyx::Element settings_note_text(std::string text, vyx::ThemedColor colour);

// The message under the password field for a password cache state byte, if any.
std::optional<std::string> password_cache_message(uint8_t state);

// Posts the field's whole text as the replacement rendezvous password.
void on_password_input(const SettingsPageState& state, std::string text);

vyx::Element settings_password_row(const SettingsPageState& state);
vyx::Element settings_move_mesh_row(const view::Palette& palette);
vyx::Element settings_access_levels_block(const view::Palette& palette);

}  // namespace corvanta::app::pages
