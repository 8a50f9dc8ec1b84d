#pragma once
// What the activation keys of the pages' focusable elements do, one closure
// per kind of element. Each runs on the engine thread in one update batch
// (the key binding runs it that way) and posts without waiting.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/app/workflow/ui_action.hpp"
#include "src/platform/user_paths.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::view {

using workflow::UiAction;
using Activation = std::function<void()>;

// A dropdown trigger opens its menu.
Activation open_dropdown_activation(vyx::Signal<bool> open);
// A choice row selects the entry whose byte is 1.
Activation choice_row_activation(vyx::Signal<bool> selected, uint8_t choice);
// A check row flips its flag.
Activation check_row_activation(vyx::Signal<bool> checked);
// The invite sharing editor posts the joined role byte.
Activation sharing_editor_activation(vyx::Sender<UiAction> sender, uint8_t role);
// An option row of the sharing level picker: `level` is the row's byte,
// `category` and `needs_folder` come from the row's record. Files shared
// without an export folder first ask for one.
Activation sharing_option_activation(vyx::Sender<UiAction> sender, uint8_t level, uint8_t category,
                                     bool needs_folder);
Activation copy_row_activation(vyx::Sender<UiAction> sender, std::string text);
// A peer row expands or collapses and tells the workflow which peer's
// detail is open.
Activation peer_row_activation(vyx::Sender<UiAction> sender, vyx::Signal<bool> expanded, std::string key,
                               std::string detail);
Activation mesh_picker_activation(vyx::Sender<UiAction> sender, std::string instance);
Activation navigate_activation(vyx::Sender<UiAction> sender, uint8_t page);
// The settings page's reload: only with an edit to send (already converted
// to its action); clears the feedback first.
Activation reload_activation(vyx::Sender<UiAction> sender, std::optional<UiAction> edit,
                             vyx::Signal<std::string> feedback, std::function<void()> mark_feedback_changed);
// A switch row turns its setting to the opposite of what the page's record
// shows (`fallback` while the page holds no record).
Activation switch_row_activation(vyx::Sender<UiAction> sender, std::function<std::optional<uint8_t>()> current_flag,
                                 uint8_t fallback);
// The "Launch at login" switch. On failure it shows the state the system
// really has, when that can be read, and the error in `status`.
Activation launch_at_login_activation(vyx::Signal<bool> enabled, vyx::Signal<std::optional<std::string>> status,
                                      platform::EnvLookup env = platform::process_environment());

}  // namespace corvanta::app::view
