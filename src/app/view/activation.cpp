/*
 * Builds closures that hold what a key press needs, so nothing happens until one is run. Some
 * change view signals directly, others post a UiAction to the workflow, and a peer row or a reload
 * does both. Workflow commands go through the same channel wrapped as Carried. Current values are
 * read untracked, so running a closure does not subscribe its caller to them.
 */
#include "src/app/view/activation.hpp"

#include "src/app/view/buttons.hpp"
#include "src/platform/desktop/autostart.hpp"

namespace corvanta::app::view {
namespace {

namespace command = workflow::command;
namespace ui_action = workflow::ui_action;

UiAction carried(workflow::WorkflowCommand command) { return ui_action::Carried{std::move(command)}; }

// The range is checked before the cast, so no byte outside the enum becomes a level. Byte 0 and
// bytes above Member give none; 2 gives Admin.
std::optional<AccessLevel> level_of(uint8_t byte) {
  if (byte == 0 || byte > static_cast<uint8_t>(AccessLevel::Member)) return std::nullopt;
  return static_cast<AccessLevel>(byte);
}

}  // namespace

Activation open_dropdown_activation(vyx::Signal<bool> open) {
  return [open] { open.set(true); };
}

// Any byte other than 1 clears the flag, so one bool serves a two-way choice.
Activation choice_row_activation(vyx::Signal<bool> selected, uint8_t choice) {
  return [selected, choice] { selected.set(choice == 1); };
}

Activation check_row_activation(vyx::Signal<bool> checked) {
  return [checked] { checked.set(!checked.get_untracked()); };
}

Activation sharing_editor_activation(vyx::Sender<UiAction> sender, uint8_t role) {
  return [sender, role] { post_ui_action(sender, carried(command::SetJoinedRole{role})); };
}

Activation sharing_option_activation(vyx::Sender<UiAction> sender, uint8_t level, uint8_t category,
                                     bool needs_folder) {
  return [sender, level, category, needs_folder] {
    // Category 1 is files, and level 0 turns them off, which needs no folder. Level 2 with
    // needs_folder set posts ChooseExportFolder with Admin, and no SetShareLevel is posted on that
    // path.
    if (needs_folder && category == 1 && level != 0) {
      post_ui_action(sender, ui_action::ChooseExportFolder{level_of(level)});
    } else {
      post_ui_action(sender, carried(command::SetShareLevel{level, category}));
    }
  };
}

Activation copy_row_activation(vyx::Sender<UiAction> sender, std::string text) {
  return [sender, text = std::move(text)] { post_ui_action(sender, ui_action::CopyText{text}); };
}

Activation peer_row_activation(vyx::Sender<UiAction> sender, vyx::Signal<bool> expanded, std::string key,
                               std::string detail) {
  return [sender, expanded, key = std::move(key), detail = std::move(detail)] {
    // The old value is read once, before the set, because both the new state and the posted draft
    // depend on it. Collapsing posts the key with no value.
    bool was_expanded = expanded.get_untracked();
    expanded.set(!was_expanded);
    std::optional<std::string> shown;
    if (!was_expanded) shown = detail;
    post_ui_action(sender, carried(command::SetDraft{key, std::move(shown)}));
  };
}

Activation mesh_picker_activation(vyx::Sender<UiAction> sender, std::string instance) {
  return [sender, instance = std::move(instance)] { post_ui_action(sender, ui_action::SelectMesh{instance}); };
}

Activation navigate_activation(vyx::Sender<UiAction> sender, uint8_t page) {
  return [sender, page] { post_ui_action(sender, ui_action::Navigate{page}); };
}

Activation reload_activation(vyx::Sender<UiAction> sender, std::optional<UiAction> edit,
                             vyx::Signal<std::string> feedback, std::function<void()> mark_feedback_changed) {
  return [sender, edit = std::move(edit), feedback, mark = std::move(mark_feedback_changed)] {
    if (!edit) return;
    feedback.set(std::string());
    // The callback may be empty, and calling an empty std::function throws.
    if (mark) mark();
    post_ui_action(sender, *edit);
  };
}

Activation switch_row_activation(vyx::Sender<UiAction> sender, std::function<std::optional<uint8_t>()> current_flag,
                                 uint8_t fallback) {
  return [sender, current_flag = std::move(current_flag), fallback] {
    // The record is read at each press, not when the closure is built. With no record and fallback
    // 1 the flag is 1, so false is posted.
    uint8_t flag = vyx::untrack([&] { return current_flag(); }).value_or(fallback);
    post_ui_action(sender, carried(command::SetRequireApproval{flag == 0}));
  };
}

Activation launch_at_login_activation(vyx::Signal<bool> enabled, vyx::Signal<std::optional<std::string>> status,
                                      platform::EnvLookup env) {
  return [enabled, status, env = std::move(env)] {
    bool was = enabled.get_untracked();
    // The system is changed before the signal, so the switch does not show a state that was never
    // reached.
    IoResult<void> changed = platform::desktop::set_launch_at_login(!was, env);
    if (changed) {
      enabled.set(!was);
      status.set(std::nullopt);
      return;
    }
    // If this read fails as well, the switch keeps its old value and the error is still shown.
    if (IoResult<bool> now = platform::desktop::launch_at_login_enabled(env)) enabled.set(*now);
    status.set("Couldn't change: " + changed.error().text());
  };
}

}  // namespace corvanta::app::view
