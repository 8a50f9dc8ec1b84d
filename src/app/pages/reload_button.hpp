#pragma once
// The settings page's Reload: it drops what the page's rows hold unconfirmed
// before asking the workflow to reread the mesh's settings. The membership
// panel builds the same button when the settings page places it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "src/app/texts/settings_summary.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

// Row → the row's validation message, in the order of the rows' labels.
using ValidationMessages = std::map<texts::SettingsRowKey, std::string, texts::ByRowLabel>;

// What the settings page's rows keep between projections, and what a Reload
// resets: every row gives up its unconfirmed text when the generation moves.
struct ReloadResets {
  vyx::Signal<ValidationMessages> validation_messages;
  vyx::Signal<uint64_t> edit_generation;
};

inline constexpr const char* kReloadSettingsLabel = "Reload settings from disk and discard current edits";

// Disabled without an action. A click empties the messages, moves the
// generation, then posts `action` without waiting.
vyx::Element reload_button(std::optional<workflow::UiAction> action, vyx::Sender<workflow::UiAction> sender,
                           const view::Palette& palette, ReloadResets resets);

}  // namespace corvanta::app::pages
