#pragma once
// The bottom bar of the settings page: one message line and the buttons that
// act on the chosen mesh's whole draft (Save, Apply, Leave, and Reload and
// Reapply after an outcome that needs attention), plus the password row's
// Clear. Nothing here changes settings: each button posts a mesh action and
// the result comes back in a later projection.

#include <optional>
#include <string>
#include <string_view>

#include "src/app/pages/setting_editors.hpp"
#include "src/app/workflow/sharing_draft.hpp"

namespace corvanta::app::pages {

// The status texts drawn as information rather than as a warning.
inline constexpr std::string_view kSettingsSavedForRestart = workflow::kSavedForRestartText;
// What the bar says once the user's Save has written the draft and the
// outcome itself has nothing to add.
inline constexpr std::string_view kSettingsSaved = "Saved.";

// What the last settings operation left to say, if anything.
std::optional<std::string> settings_outcome_text(const workflow::SettingsEditState& entry);

// Whether the outcome asks for Reload or Reapply.
bool settings_outcome_needs_attention(workflow::SettingsOutcome outcome);

// The first reason why the chosen mesh's draft cannot be acted on now.
std::optional<std::string> settings_block_reason(const std::optional<WorkflowProjection>& projection,
                                                 const std::optional<std::string>& mesh_id);

// The bar's message: the validation messages in label order, else the mesh's
// status text, else its outcome's text, else "Saved." after a Save.
std::optional<std::string> settings_bar_message(const std::optional<WorkflowProjection>& projection,
                                                const std::optional<std::string>& mesh_id,
                                                const ValidationMessages& messages);

// The bar as the projection and the messages are now; its Reload resets
// `resets` before it posts.
vyx::Element settings_action_bar(const std::optional<WorkflowProjection>& projection,
                                 const std::optional<std::string>& mesh_id, const view::Palette& palette,
                                 vyx::Sender<UiAction> sender, ReloadResets resets);

// The bar rebuilt whenever what it shows of the projection or the page's
// validation messages changes.
vyx::Element live_settings_action_bar(const SettingsPageState& state);

// Clears the draft's replacement password; disabled with the mesh's block
// reason. Follows the projection by itself. A click raises `cleared` first,
// so the password field gives up what was typed into it.
vyx::Element clear_password_button(std::optional<std::string> mesh_id, vyx::ThemedColor tone,
                                   vyx::Sender<UiAction> sender,
                                   vyx::Signal<std::optional<WorkflowProjection>> projection,
                                   vyx::Signal<uint64_t> cleared);

}  // namespace corvanta::app::pages
