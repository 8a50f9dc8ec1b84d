#pragma once
// The editors of the settings page's rows: the editable text or switch row
// that posts typed edits of the mesh's draft, the locked displays for what
// this build cannot change, and the switch drawing every switch shares.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/pages/reload_button.hpp"
#include "src/app/texts/setting_text.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

using workflow::UiAction;
using workflow::WorkflowProjection;

inline constexpr std::string_view kLockedSettingReason = "This setting can't be changed in this Linux build yet.";

// What every row of one settings page shares; created when the page is built.
struct SettingsPageState {
  vyx::Signal<std::optional<WorkflowProjection>> projection;
  std::optional<std::string> mesh_id;  // the chosen mesh
  vyx::Sender<UiAction> sender;
  view::Palette palette;
  vyx::Signal<ValidationMessages> validation_messages;
  vyx::Signal<uint64_t> edit_generation;  // a Reload raises it
};

// Posts `edit` for the chosen mesh with its settings entry's token, read from
// the projection now; without a projection or an entry nothing is posted.
void post_setting_edit(const SettingsPageState& state, texts::SettingValue edit);

// The editable row of "Display name", "Mesh name", "Relays", "Overlay MTU"
// (a text field) or "Routable overlay IPs (TUN)" (a switch): every change is
// parsed at once and a valid one posted; the row follows the projection
// except while the workflow has not yet taken over what the user typed.
vyx::Element text_setting_editor(texts::SettingsRowKey row, std::string value, const SettingsPageState& state);

// Read-only displays, each saying why it cannot be changed.
vyx::Element locked_text_row(const std::string& label, std::string value, std::optional<std::string> icon,
                             const view::Palette& palette);
vyx::Element locked_choice_row(const std::string& label, const std::string& value, const view::Palette& palette);
vyx::Element locked_toggle_row(const std::string& label, const std::string& value, const view::Palette& palette);

// A control that re-renders registers with the focus order once, in its
// setup, on a stand-in element: `with_focus_look` gives a fresh render that
// element's styles (they replace the fresh ones) and focus outline,
// `registered_focus_ref` its ref (none without a focus order above).
vyx::Element with_focus_look(vyx::Element fresh, const vyx::Element& registered);
// The same, and the registered element's ref and focus handlers too.
vyx::Element with_registered_focus(vyx::Element fresh, const vyx::Element& registered);
std::optional<vyx::ElementRef> registered_focus_ref(const vyx::Element& registered);

// A live switch, focusable under `label`: it shows what `on` reads (a
// tracked read, so it follows it) and calls `flip` when pressed or when
// Space is pressed on it. It changes nothing by itself.
vyx::Element settings_switch_control(std::string label, std::function<bool()> on, std::function<void()> flip,
                                     const view::Palette& palette);

// The pill-shaped switch drawing; input belongs to the control around it.
vyx::Element switch_visual(bool on, const view::Palette& palette);

// The read-only field look and the up-and-down chevron the choices share.
vyx::Styles settings_field_text_style(const view::Palette& palette);
// The box of a settings text field that takes the width its row leaves:
// every such field, the password's too, has the same edges, and the create
// page's fields' focus ring.
vyx::Styles settings_text_field_box(const view::Palette& palette);
vyx::Element settings_chevron(const view::Palette& palette);
// A choice's closed look: the value and the chevron in the field box.
vyx::Element settings_choice_box(const std::string& value, const view::Palette& palette);
// The small shadow under fields and switch knobs.
vyx::Shadow settings_small_shadow();
// Weight of a choice's value text by the detected font.
uint16_t settings_choice_weight();

}  // namespace corvanta::app::pages
