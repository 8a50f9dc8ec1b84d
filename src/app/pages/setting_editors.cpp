/*
 * Builds the controls of the settings rows and carries typed edits to the workflow. A change in an
 * editable row is stored in the row's signals, parsed, and then either recorded as a validation
 * message or posted with the token of the mesh's settings entry; an effect brings the projected
 * draft back into the row. Those signals are created once in the row's setup and shared by
 * handler, effect and render. Focus is also registered once, on an element whose look, refs and
 * handlers each fresh render copies. The locked displays are plain elements in the same field
 * look.
 */
#include "src/app/pages/setting_editors.hpp"

#include <utility>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/text_field_style.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

// Two open strokes in an 8 by 10 area: the first rises from y 3.5 to 1 and falls back, the second
// dips from y 6.5 to 9 and returns.
constexpr const char* kChoiceChevronPath = "M1.5 3.5L4 1l2.5 2.5M1.5 6.5L4 9l2.5-2.5";
constexpr vyx::ThemedColor kSettingsTransparent{vyx::Color{0}};

// The result points into the projection's map, so it must not outlive the projection; callers use
// it inside their `with` callback and copy out what they need. Null means no projection, no chosen
// mesh or no entry for that mesh.
const workflow::SettingsEditState* settings_entry_of(const std::optional<WorkflowProjection>& projection,
                                                     const std::optional<std::string>& mesh_id) {
  if (!projection || !mesh_id) return nullptr;
  const auto entry = projection->settings_edits.find(*mesh_id);
  return entry == projection->settings_edits.end() ? nullptr : &entry->second;
}

// One editable row's own values, alive as long as the row.
struct SettingRowValues {
  texts::SettingsRowKey key;
  std::string label;
  vyx::Signal<std::string> row_text;
  // The last committed text that the draft has not yet been seen to show; nullopt lets the
  // projection overwrite the row.
  vyx::Signal<std::optional<std::string>> pending_text;
  // The last `edit_generation` this row handled, so one Reload discards the pending text once.
  vyx::Signal<uint64_t> generation;
};

// Both text signals are set before parsing, so text that fails to parse stays on screen and is
// still guarded as pending by `sync_row_text`. In that case nothing is posted and the error is
// stored under the row's key.
void commit_setting_text(const SettingRowValues& row, const SettingsPageState& state, const std::string& text) {
  row.row_text.set(text);
  row.pending_text.set(text);
  Expected<texts::SettingValue, std::string> parsed = texts::parse_setting_text(row.key, text);
  if (!parsed) {
    state.validation_messages.update([&](ValidationMessages& messages) { messages[row.key] = parsed.error(); });
    return;
  }
  // The untracked check comes first so that a valid change with no message to clear leaves the
  // shared messages signal alone.
  if (state.validation_messages.with_untracked([&](const ValidationMessages& m) { return m.contains(row.key); })) {
    state.validation_messages.update([&](ValidationMessages& messages) { messages.erase(row.key); });
  }
  post_setting_edit(state, std::move(*parsed));
}

// The row gives up what the user typed on a Reload, and once the draft shows
// it back; until then a projection never overwrites the typed text. The draft
// words some values its own way ("a,b" as "a, b"), so a pending text also
// counts as taken over when the draft shows its parsed value.
void sync_row_text(const SettingRowValues& row, const SettingsPageState& state) {
  // The generation and the projection are tracked reads, so either one reruns the effect. The
  // row's own signals are read untracked, since the effect writes them itself and would otherwise
  // depend on its own output.
  const uint64_t generation = state.edit_generation.get();
  if (row.generation.get_untracked() != generation) {
    // This must precede the comparison below: with the pending text gone, the draft replaces the
    // typed text in this same run.
    row.pending_text.set(std::nullopt);
    row.generation.set(generation);
  }
  const std::optional<std::string> projected =
      state.projection.with([&](const std::optional<WorkflowProjection>& projection) -> std::optional<std::string> {
        const workflow::SettingsEditState* entry = settings_entry_of(projection, state.mesh_id);
        if (!entry) return std::nullopt;
        return texts::setting_text_from_settings(row.key, entry->draft);
      });
  // Without an entry there is nothing to follow, so the row keeps its text and any pending edit.
  if (!projected) return;
  if (const std::optional<std::string> pending = row.pending_text.get_untracked(); pending && *pending != *projected) {
    const auto parsed = texts::parse_setting_text(row.key, *pending);
    // Pending text that differs from the draft and does not parse holds the row as it is, until
    // the user types again, a Reload comes or the draft shows that same text.
    if (!parsed || texts::setting_text_of_value(row.key, *parsed) != *projected) return;
  }
  row.pending_text.set(std::nullopt);
  if (row.row_text.get_untracked() != *projected) row.row_text.set(*projected);
}

vyx::Element tun_switch_control(const SettingRowValues& row, const SettingsPageState& state) {
  // The flip starts from the row's own text, not the draft, so two quick flips from "On" give
  // "Off" and then "On" even if the projection has not caught up. Text other than "On" counts as
  // off.
  auto flip = [row, state] { commit_setting_text(row, state, row.row_text.get_untracked() == "On" ? "Off" : "On"); };
  return settings_switch_control(row.label, [text = row.row_text] { return text.get() == "On"; }, flip, state.palette);
}

vyx::Element text_field_control(const SettingRowValues& row, const SettingsPageState& state) {
  const view::Palette palette = state.palette;
  return vyx::component("SettingTextField", [row, state, palette]() -> vyx::RenderFn {
    vyx::TextFieldProps props;
    if (row.key == texts::SettingsRowKey::Relays) props.placeholder = "Automatic";
    props.placeholder_color = palette.text_tertiary.light.rgba;
    const vyx::Styles box = settings_text_field_box(palette);
    // Registered in the setup, not in the render, so typing does not register the field again. The
    // empty input is never shown; it only carries the box styles and what the registration adds.
    const vyx::Element registered =
        key_focus::make_focusable(vyx::text_input(std::string(), box), row.label, [] {}, {},
                                  key_focus::never_captures(), key_focus::FocusVariant::Native);
    return [row, state, props, registered]() -> vyx::Element {
      // The styles are left empty here because the registered element's styles replace them
      // anyway.
      return with_registered_focus(vyx::text_input(row.row_text.get(), {}, props), registered)
          .label(row.label)
          .on(vyx::ViewEventKind::ChangeText, [row, state](const vyx::Value& value) {
            // An event value that does not read as a text change is ignored.
            if (std::optional<vyx::TextChange> change = vyx::read_text_change(value)) {
              commit_setting_text(row, state, change->text);
            }
          });
    };
  });
}

}  // namespace

vyx::Element with_focus_look(vyx::Element fresh, const vyx::Element& registered) {
  const vyx::ElementData& from = registered.data();
  fresh.style(from.styles);
  if (from.extra().reactive_decoration) fresh.reactive_style(from.extra().reactive_decoration);
  return fresh;
}

vyx::Element with_registered_focus(vyx::Element fresh, const vyx::Element& registered) {
  const vyx::ElementData& from = registered.data();
  fresh = with_focus_look(std::move(fresh), registered);
  for (const vyx::ElementRef& ref : from.extra().refs) fresh.ref(ref);
  // The handlers are copied before the caller chains its own, such as the text field's change
  // handler or the switch's press.
  for (const auto& [kind, handler] : from.handlers) fresh.on(kind, handler);
  return fresh;
}

std::optional<vyx::ElementRef> registered_focus_ref(const vyx::Element& registered) {
  const auto& refs = registered.data().extra().refs;
  if (refs.empty()) return std::nullopt;
  return refs.front();
}

vyx::Element settings_switch_control(std::string label, std::function<bool()> on, std::function<void()> flip,
                                     const view::Palette& palette) {
  return vyx::component("SettingSwitch", [label = std::move(label), on = std::move(on), flip = std::move(flip),
                                          palette]() -> vyx::RenderFn {
    // Here `flip` is tied to the space key; the press is attached separately in the render below.
    // The focused border is part of these styles and reaches each render through the copy.
    const vyx::Element registered = key_focus::make_focusable(
        vyx::view(vyx::Styles().corner_radius(9999).no_shrink().focused(
            vyx::Decoration().border(palette.teal.scaled_alpha(0.75f)))),
        label, flip, {"space"}, key_focus::never_captures(), key_focus::FocusVariant::Plain);
    // Redrawn only when the state changes, not on every projection.
    auto state = vyx::create_memo<bool>(on, vyx::by_value<bool>());
    return [label, state, flip, palette, registered]() -> vyx::Element {
      const bool now = state.get();
      return with_registered_focus(vyx::view(), registered)
          .role("switch")
          .label(label)
          .checked(now ? vyx::CheckState::True : vyx::CheckState::False)
          .on_press(flip)
          .child(switch_visual(now, palette));
    };
  });
}

vyx::Shadow settings_small_shadow() {
  return vyx::Shadow{vyx::ThemedColor{vyx::Color::rgba8(0, 0, 0, 38)}, 0, 1, 2, 0, false};
}

void post_setting_edit(const SettingsPageState& state, texts::SettingValue edit) {
  // The token is copied out because the entry belongs to the projection. Reading untracked keeps a
  // caller inside a reactive scope from subscribing to the projection.
  std::optional<OperationToken> token = state.projection.with_untracked(
      [&](const std::optional<WorkflowProjection>& projection) -> std::optional<OperationToken> {
        const workflow::SettingsEditState* entry = settings_entry_of(projection, state.mesh_id);
        return entry ? std::optional(entry->token) : std::nullopt;
      });
  if (!token) return;
  // Dereferencing `mesh_id` is sound here: a token can only come from an entry, and the lookup
  // finds none without a mesh id.
  view::post_ui_action(state.sender, UiAction{workflow::ui_action::Carried{workflow::MeshAction{
                                         *state.mesh_id, workflow::mesh_action::EditSetting{std::move(edit)}, *token}}});
}

vyx::Element text_setting_editor(texts::SettingsRowKey key, std::string value, const SettingsPageState& state) {
  return vyx::component("TextSettingEditor", [key, value = std::move(value), state]() -> vyx::RenderFn {
    // The generation starts at the current value, so the first sync is not taken for a Reload. The
    // pending text starts empty, so a draft already in the projection replaces `value`.
    SettingRowValues row{
        key,
        std::string(texts::row_label(key)),
        vyx::create_signal(value, vyx::by_value<std::string>()),
        vyx::create_signal(std::optional<std::string>(), vyx::by_value<std::optional<std::string>>()),
        vyx::create_signal(state.edit_generation.get_untracked(), vyx::by_value<uint64_t>()),
    };
    vyx::create_effect([row, state] { sync_row_text(row, state); });
    vyx::Element control = key == texts::SettingsRowKey::EnableTun ? tun_switch_control(row, state)
                                                                   : text_field_control(row, state);
    // The same element is returned each time; updates come from the signals read inside the
    // control.
    return [control]() -> vyx::Element { return control; };
  });
}

vyx::Styles settings_field_text_style(const view::Palette& palette) {
  return vyx::Styles()
      .font_family(view::kFontStack)
      .font_size(13)
      .font_weight(400)
      .color(palette.text_primary)
      .padding(vyx::EdgeInsets{0, 3, 0, 8});
}

vyx::Styles settings_text_field_box(const view::Palette& palette) {
  vyx::Styles box = settings_field_text_style(palette);
  // Growing from a zero basis makes the width depend on the space left in the row, not on the
  // text's length.
  box.grow(1)
      .shrink(1)
      .basis(0)
      .min_width(0)
      .height(28)
      .corner_radius(7)
      .background(palette.subtle_fill)
      .border(1, palette.faint_fill)
      .focused(field_focus_look(palette));
  return box;
}

vyx::Element settings_chevron(const view::Palette& palette) {
  const vyx::ThemedColor colour = palette.text_secondary;
  // The colour is resolved inside the callback, which receives the dark flag, so the drawing can
  // differ between themes.
  return vyx::svg([colour](bool dark) { return view::path_icon_svg_document(kChoiceChevronPath, colour, 8, 10, 1.6f, dark); },
                  vyx::Styles().size(8, 10).no_shrink());
}

uint16_t settings_choice_weight() {
  switch (view::font_class()) {
    case 0:
      return 450;
    case 1:
      return 500;
    default:
      return 400;
  }
}

vyx::Element locked_text_row(const std::string& label, std::string value, std::optional<std::string> icon,
                             const view::Palette& palette) {
  vyx::TextFieldProps props;
  props.editable = false;
  vyx::Styles field = settings_field_text_style(palette);
  // The surrounding box draws the fill and the border, so the field itself is transparent. Its
  // height of 26 is the box's 28 less the border of 1 above and below.
  field.grow(1).shrink(1).basis(0).min_width(0).height(26).background(kSettingsTransparent).border(0, kSettingsTransparent);
  vyx::Element box = vyx::row(vyx::Styles()
                                  .items_center()
                                  .gap(4)
                                  .height(28)
                                  .padding(vyx::EdgeInsets{0, 3, 0, 0})
                                  .corner_radius(7)
                                  .background(palette.subtle_fill)
                                  .border(1, palette.faint_fill)
                                  .grow(1)
                                  .shrink(1)
                                  .basis(0)
                                  .min_width(0));
  // The accessible label joins name and reason: "Relays" becomes "Relays. This setting can't be
  // changed in this Linux build yet."
  box.child(vyx::text_input(std::move(value), std::move(field), std::move(props))
                .label(label + ". " + std::string(kLockedSettingReason)));
  if (icon) {
    // The icon cell does not shrink, so a narrow row takes the width from the text field.
    box.child(vyx::view(vyx::Styles().size(22, 22).items_center().justify_center().no_shrink())
                  .child(view::icon_svg(std::move(*icon), palette.text_secondary, 14)));
  }
  return box;
}

// The value stays on one line and may shrink to nothing, while the chevron keeps its size, so a
// long value cannot push the chevron out.
vyx::Element settings_choice_box(const std::string& value, const view::Palette& palette) {
  vyx::Styles text = vyx::Styles()
                         .font_family(view::kFontStack)
                         .font_size(13)
                         .font_weight(settings_choice_weight())
                         .color(palette.text_primary)
                         .grow(1)
                         .shrink(1)
                         .min_width(0)
                         .single_line();
  return vyx::row(vyx::Styles()
                      .min_height(28)
                      .padding_horizontal(9)
                      .items_center()
                      .gap(6)
                      .corner_radius(7)
                      .background(palette.subtle_fill)
                      .border(1, palette.faint_fill))
      .child(vyx::text(value, std::move(text)))
      .child(settings_chevron(palette));
}

vyx::Element locked_choice_row(const std::string& label, const std::string& value, const view::Palette& palette) {
  vyx::Element box = settings_choice_box(value, palette);
  // The shared box has no width of its own; the locked row fixes it at 130.
  box.styles().width(130).no_shrink();
  return box.role("button").disabled(true).label(label + ", " + value + ". " + std::string(kLockedSettingReason));
}

vyx::Element locked_toggle_row(const std::string& label, const std::string& value, const view::Palette& palette) {
  // This value is shown as a word with a disabled button's role, since a switch would have to
  // claim on or off.
  if (value == "Unavailable") {
    const float size = 11.5f;
    const float line = view::font_class() == 0 ? 1.3204f : 1.2174f;
    vyx::Element word = view::styled_text("Unavailable", 400, palette.text_secondary, size);
    // With a corrected size of 11.5 this gives about 15.18 for font class 0 and 14 for the others.
    word.styles().line_height(view::corrected_font_size(size, 400, view::font_class()) * line);
    return vyx::view(vyx::Styles().no_shrink()).role("button").disabled(true).label(label + ", Unavailable").child(std::move(word));
  }
  // A value other than "On" is drawn as off.
  const bool on = value == "On";
  return vyx::view(vyx::Styles().corner_radius(9999).no_shrink())
      .role("switch")
      .disabled(true)
      .checked(on ? vyx::CheckState::True : vyx::CheckState::False)
      .label(label + ". " + std::string(kLockedSettingReason))
      .child(switch_visual(on, palette));
}

// The knob keeps a margin of 2 on each side it rests against: off it starts at 2, on it starts at
// 54 - 31 - 2 = 21, and 2 + 20 + 2 fills the height of 24. Changing the track or knob size means
// recomputing these offsets.
vyx::Element switch_visual(bool on, const view::Palette& palette) {
  const vyx::ThemedColor knob{vyx::Color::rgb(0xff, 0xff, 0xff), vyx::Color::rgb(0xe5, 0xe6, 0xe9)};
  return vyx::view(vyx::Styles()
                       .size(54, 24)
                       .no_shrink()
                       .corner_radius(9999)
                       .background(on ? palette.green : palette.separator))
      .child(vyx::view(vyx::Styles()
                           .absolute()
                           .top(2)
                           .left(on ? 21 : 2)
                           .size(31, 20)
                           .corner_radius(9999)
                           .background(knob)
                           .shadow(settings_small_shadow())));
}

}  // namespace corvanta::app::pages
