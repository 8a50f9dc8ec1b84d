/*
 * Decides whether a mesh's membership may change now, and wraps buttons and copyable text in hover
 * hints. The guard runs the reason check first and builds an action only when no reason comes
 * back, so a disabled button's text and its missing action can rest on the same tests. The
 * copyable text and an enabled header button both finish in help_hint, which supplies the
 * tooltip's container.
 */
#include "src/app/pages/page_builders.hpp"

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/settings_message.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/components/popups.hpp"

namespace corvanta::app::pages {
std::optional<std::string> membership_block_reason(const std::optional<WorkflowProjection>& projection,
                                                   std::string_view mesh_id) {
  if (!projection) return "Settings are still loading.";
  // The lookup comes before the lifecycle test, so an unlisted mesh is reported as such even while
  // memberships are still loading.
  const auto edit = projection->settings_edits.find(mesh_id);
  if (edit == projection->settings_edits.end()) return "This membership is no longer listed.";
  if (projection->lifecycle != workflow::Lifecycle::Ready) return "Memberships are still loading.";
  // Busy is tested before legacy: a membership with both flags set asks the user to wait.
  if (edit->second.busy) return "Wait for the current change to finish.";
  if (edit->second.legacy) return "This legacy membership is read-only here.";
  return std::nullopt;
}

std::optional<UiAction> membership_edit_guard(const std::optional<WorkflowProjection>& projection,
                                              std::string_view mesh_id, workflow::MeshActionKind kind) {
  if (membership_block_reason(projection, mesh_id)) return std::nullopt;
  // Both dereferences rely on the check above, which gives a reason for an empty projection and
  // for an unlisted mesh.
  const OperationToken token = projection->settings_edits.find(mesh_id)->second.token;
  return settings_message(workflow::MeshAction{std::string(mesh_id), std::move(kind), token});
}

vyx::Element help_hint(vyx::Element child, const std::string& hint, const view::Palette& palette,
                       vyx::Styles wrapper) {
  vyx::Element bubble = hint.empty() ? vyx::empty() : view::hint_row("help:" + hint, hint, palette);
  return vyx::with_tooltip(std::move(child), std::move(bubble), std::move(wrapper));
}

vyx::Element mesh_header_button(view::ButtonSpec spec, const std::string& hint, vyx::Sender<UiAction> sender,
                                vyx::Styles wrapper) {
  // Read before spec is moved into action_button.
  const bool enabled = spec.action.has_value();
  // A disabled header button shows no hint at all.
  spec.reason_hint = false;
  vyx::Element button = view::action_button(std::move(spec), std::move(sender), false);
  if (!enabled) return vyx::column(std::move(wrapper)).child(std::move(button));
  return help_hint(std::move(button), hint, view::theme_palette(), std::move(wrapper));
}

vyx::Element copy_button(const std::string& value, std::optional<std::string> shown, const std::string& hint,
                         uint16_t weight, float size, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  // Built from the value and not from the shown text, so a shortened text still copies in full.
  view::Activation copy = view::copy_row_activation(std::move(sender), value);
  vyx::Element text = view::styled_text(shown.value_or(value), weight, palette.text_secondary, size);
  // Its lines are one text high: a value too wide for them is cut, not wrapped over the next line.
  text.edit().styles.single_line();
  vyx::Element pressable = vyx::view()
                               .id("copy:" + value)
                               .role("button")
                               .label(hint)
                               .on_press(copy)
                               .child(vyx::column(vyx::Styles().min_width(0)).child(std::move(text)));
  // The space key gets the same activation as the press, and the focus entry the same id as the
  // element.
  pressable = key_focus::make_focusable(std::move(pressable), "copy:" + value, copy, {"space"},
                                        key_focus::never_captures(), key_focus::FocusVariant::Plain);
  return help_hint(std::move(pressable), hint, palette, vyx::Styles().min_width(0));
}

}  // namespace corvanta::app::pages
