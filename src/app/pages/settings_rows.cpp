/*
 * Turns the page state into element trees, with a common frame and label block under the password
 * and Move Mesh rows. Typed password text flows one way: the field's change event hands it to
 * on_password_input, which posts it as an edit, while the projection only tells the field whether
 * a password exists. settings_password_row creates the `cleared` signal and gives it to both the
 * field and the Clear button, which is how the button reaches the field. The cache message is
 * worked out while the row is built and does not follow later projection changes by itself.
 */
#include "src/app/pages/settings_rows.hpp"

#include <utility>

#include "core/base/secret.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/settings_action_bar.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::pages {
namespace {

// Only these two values of the state byte produce a message; 0, 1 or 4, for example, produce none.
constexpr uint8_t kPasswordCacheLocked = 2;
constexpr uint8_t kPasswordCacheFailed = 3;

float settings_note_line_height() { return view::font_class() == 0 ? 1.3204f : 1.2174f; }

// Null when there is no projection, no mesh, or no edit state for that mesh. The pointer leads
// into the projection's own map, so use it only inside the callback that was handed the
// projection.
const workflow::SettingsEditState* password_entry(const std::optional<WorkflowProjection>& projection,
                                                  const std::optional<std::string>& mesh_id) {
  if (!projection || !mesh_id) return nullptr;
  const auto entry = projection->settings_edits.find(*mesh_id);
  return entry == projection->settings_edits.end() ? nullptr : &entry->second;
}

// The field keeps what was typed; the page never writes it back, so the
// password is not held in the element tree. It renders again, empty, when a
// Reload discards the draft's password with the other edits, when Clear
// (which raises `cleared`) empties the draft's password, and when a save
// stored or removed the configured one.
vyx::Element password_field(const SettingsPageState& state, vyx::Signal<uint64_t> cleared) {
  return vyx::component("PasswordField", [state, cleared]() -> vyx::RenderFn {
    // Narrows the projection to one bool compared by value, so unrelated projection updates do not
    // render the field again and wipe what is being typed.
    auto configured = vyx::create_memo<bool>(
        [state] {
          return state.projection.with([&](const std::optional<WorkflowProjection>& projection) {
            const workflow::SettingsEditState* entry = password_entry(projection, state.mesh_id);
            return entry && entry->has_password;
          });
        },
        vyx::by_value<bool>());
    const view::Palette& palette = state.palette;
    // Registered once, outside the render function, so that every later render attaches to the
    // same focus entry instead of adding another.
    const vyx::Element registered =
        key_focus::make_focusable(vyx::text_input(std::string(), settings_text_field_box(palette)), "Password", [] {}, {},
                                  key_focus::never_captures(), key_focus::FocusVariant::Native);
    // The two discarded reads are there to subscribe this function to their signals. Without them
    // the old text would stay in the field after a Reload or a Clear.
    return [state, registered, cleared, configured]() -> vyx::Element {
      (void)state.edit_generation.get();
      (void)cleared.get();
      vyx::TextFieldProps props;
      // Nothing is retained for a mesh without a password.
      if (configured.get()) props.placeholder = "Configured value is retained";
      props.placeholder_color = state.palette.text_tertiary.light.rgba;
      props.secure = true;
      return with_registered_focus(vyx::text_input(std::string(), {}, std::move(props)), registered)
          // Named by the label beside it, as a sighted user reads it.
          .label("Password")
          .hint("Replacement rendezvous password")
          .on(vyx::ViewEventKind::ChangeText, [state](const vyx::Value& value) {
            // An event that does not read as a text change is ignored and posts nothing.
            if (std::optional<vyx::TextChange> change = vyx::read_text_change(value)) {
              on_password_input(state, std::move(change->text));
            }
          });
    };
  });
}

}  // namespace

vyx::Element settings_row_frame(bool nested) {
  return vyx::row(vyx::Styles().gap(12).padding(vyx::EdgeInsets{9, 12, 9, nested ? 28.0f : 12.0f}));
}

vyx::Element settings_note_text(std::string text, vyx::ThemedColor colour) {
  vyx::Element note = view::styled_text(std::move(text), 400, colour, 11.5f);
  // The height starts from the corrected size, not the nominal 11.5, so it keeps its proportion to
  // the glyphs in each font class.
  note.styles().line_height(view::corrected_font_size(11.5f, 400, view::font_class()) * settings_note_line_height());
  return note;
}

vyx::Element settings_row_label(const std::string& label, const std::optional<std::string>& explanation,
                                const view::Palette& palette, SettingsLabelWidth width) {
  vyx::Styles block = vyx::Styles().column().gap(3);
  switch (width) {
    case SettingsLabelWidth::Grow:
      // With a zero basis and no minimum width, a long explanation wraps inside the space left
      // over instead of pushing the control out of the row.
      block.grow(1).shrink(1).basis(0).min_width(0);
      break;
    case SettingsLabelWidth::Fixed:
      block.width(149).no_shrink();
      break;
    // A nested frame is inset 16 more (28 against 12), so the label gives up 16: 28 + 133 and 12 +
    // 149 both come to 161, and the fields line up.
    case SettingsLabelWidth::FixedNested:
      block.width(133).no_shrink();
      break;
  }
  vyx::Element line = vyx::text(label, vyx::Styles()
                                           .font_family(view::kFontStack)
                                           .font_size(12.5f)
                                           .font_weight(600)
                                           .line_height(12.5f * 1.2f)
                                           .color(palette.text_primary)
                                           .single_line());
  vyx::Element out = vyx::view(std::move(block)).child(std::move(line));
  if (explanation) out.child(settings_note_text(*explanation, palette.text_secondary));
  return out;
}

std::optional<std::string> password_cache_message(uint8_t state) {
  if (state == kPasswordCacheLocked) return "Password cache locked. The configured password is retained.";
  if (state == kPasswordCacheFailed) return "Password cache unavailable. The configured password is retained.";
  return std::nullopt;
}

// Takes the text by value so that it has its own buffer to wipe, which must happen after the
// secret is built from it. Empty text is posted like any other.
void on_password_input(const SettingsPageState& state, std::string text) {
  SecretString password(text);
  secure_wipe(text);
  post_setting_edit(state, setting_edit::RendezvousPassword{std::move(password)});
}

vyx::Element settings_password_row(const SettingsPageState& state) {
  const view::Palette& palette = state.palette;
  vyx::Element frame = settings_row_frame(false);
  // The message can make the right column taller than one line; top alignment keeps the label
  // beside the field, and its padding of 5 lowers it towards the field's text.
  frame.styles().align_items(vyx::Align::Start);
  vyx::Element label = settings_row_label("Password", std::nullopt, palette, SettingsLabelWidth::Fixed);
  label.styles().padding(vyx::EdgeInsets{5, 0, 0, 0});
  frame.child(std::move(label));
  // Without a mesh there is no draft to edit, so the row ends here with a locked, empty field and
  // no Clear button.
  if (!state.mesh_id) return frame.child(locked_text_row("Password", std::string(), std::nullopt, palette));

  // Read untracked, so building the row does not subscribe its builder to every projection change.
  const std::optional<std::string> message =
      state.projection.with_untracked([&](const std::optional<WorkflowProjection>& projection) -> std::optional<std::string> {
        const workflow::SettingsEditState* entry = password_entry(projection, state.mesh_id);
        // Without a password there is nothing the cache could have kept.
        if (!entry || !entry->has_password) return std::nullopt;
        return password_cache_message(entry->password_cache_state);
      });
  const vyx::Signal<uint64_t> cleared = vyx::create_signal(uint64_t{0}, vyx::by_value<uint64_t>());
  // Clear keeps its own distance: without it the field is as wide as the others.
  vyx::Element field_line =
      vyx::row(vyx::Styles().items_center())
          .child(password_field(state, cleared))
          .child(clear_password_button(state.mesh_id, palette.amber, state.sender, state.projection, cleared));
  vyx::Element column = vyx::column(vyx::Styles().gap(4).grow(1).shrink(1).basis(0).min_width(0)).child(std::move(field_line));
  if (message) column.child(settings_note_text(*message, palette.text_secondary));
  return frame.child(std::move(column));
}

// Reads no page state, so it looks the same for every mesh. The growing label pushes the button to
// the far end.
vyx::Element settings_move_mesh_row(const view::Palette& palette) {
  vyx::Element frame = settings_row_frame(false);
  frame.styles().items_center();
  return frame
      .child(settings_row_label("Rendezvous", std::string("Move every member of this mesh to another rendezvous."), palette,
                                SettingsLabelWidth::Grow))
      .child(view::labeled_button("Move Mesh\u2026", std::nullopt, palette.text_primary, view::ButtonSize::Small, false,
                                  std::string("Moving a mesh is not available in this Linux build yet."), {}, false));
}

// Uses the same side inset of 12 as a plain row but only 2 below, which keeps the text close to
// what follows.
vyx::Element settings_access_levels_block(const view::Palette& palette) {
  return vyx::view(vyx::Styles().padding(vyx::EdgeInsets{9, 12, 2, 12}))
      .child(settings_note_text(kAccessLevelsExplanation, palette.text_secondary));
}

}  // namespace corvanta::app::pages
