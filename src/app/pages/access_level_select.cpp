/*
 * Draws the drop-down that picks an access level for one service of a mesh, and works out the
 * words, notes and refusals it shows. All of these come from the mesh's settings draft in the
 * projection: memos reduce the draft to small comparable views, and the components redraw when
 * those change. A choice travels back as a word, becomes a level and is posted as a setting edit.
 * The draft is not changed here, so the selector shows a new level once a projection carries it.
 */
#include "src/app/pages/access_level_select.hpp"

#include <array>
#include <utility>

#include "core/base/unicode_space.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/texts/settings_summary.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

// One level in three forms: value is the word that passes through the select as the option's key,
// label is the text of its row, and level is what the draft stores.
struct AccessLevelWord {
  std::string_view value;
  std::string_view label;
  AccessLevel level;
};

// The list shows its rows in this order. Words and levels must each stay unique, because the
// lookups in both directions stop at the first match, and a level left out here would read back as
// "off".
constexpr std::array<AccessLevelWord, 4> kAccessLevelWords = {{
    {"off", "Off", AccessLevel::Off},
    {"owner", "Owner", AccessLevel::Owner},
    {"admin", "Admins", AccessLevel::Admin},
    {"member", "Members", AccessLevel::Member},
}};

// The points run from 1 to 10 across and from 1.5 to 8.5 down, which fits the 11 by 10 size the
// row draws it at; the two have to change together.
constexpr const char* kSharingCheckPath = "M1 5.5L4.2 8.5L10 1.5";
constexpr float kAccessSelectorWidth = 130;

// Null stands for no draft: no projection, no mesh id, or no edit entry for that mesh. The pointer
// looks into the projection, so callers copy what they need from it before the projection can
// change.
const config::PeerSettings* access_draft_of(const std::optional<WorkflowProjection>& projection,
                                            const std::optional<std::string>& mesh_id) {
  if (!projection || !mesh_id) return nullptr;
  const auto entry = projection->settings_edits.find(*mesh_id);
  return entry == projection->settings_edits.end() ? nullptr : &entry->second.draft;
}

// What one selector shows; compared so that only a change of it redraws.
struct AccessSelectorView {
  // Each option carries its refusal flag, which can flip when a different setting changes, such as
  // the export folder for Files.
  std::vector<vyx::SelectOption> options;
  std::optional<std::string> value;
  std::string trigger_text;
  friend bool operator==(const AccessSelectorView&, const AccessSelectorView&) = default;
};

// What one option row shows of the draft.
struct SharingRowView {
  bool selected = false;
  std::optional<std::string> note;
  friend bool operator==(const SharingRowView&, const SharingRowView&) = default;
};

// An unknown word or a missing draft gives a plain row, neither selected nor noted. With
// shell_access at Admin, the Shell row for "admin" is selected and the other three are not.
SharingRowView sharing_row_view(const std::optional<WorkflowProjection>& projection,
                                const std::optional<std::string>& mesh_id, AccessService service,
                                std::string_view value) {
  const std::optional<AccessLevel> option = access_level_of_word(value);
  const config::PeerSettings* draft = access_draft_of(projection, mesh_id);
  if (!option || !draft) return {};
  return {draft_access_level(*draft, service) == *option, sharing_level_note(service, *option, *draft)};
}

}  // namespace

// The default case takes in rows that are not access settings. It also keeps the compiler from
// warning about a new row key, so a new access row has to be added here by hand.
std::optional<AccessService> access_service_of_row(texts::SettingsRowKey row) {
  switch (row) {
    case texts::SettingsRowKey::Shell:
      return AccessService::Shell;
    case texts::SettingsRowKey::Files:
      return AccessService::Files;
    case texts::SettingsRowKey::FilesWrite:
      return AccessService::FilesWrite;
    case texts::SettingsRowKey::Ports:
      return AccessService::Ports;
    case texts::SettingsRowKey::Desktop:
      return AccessService::Desktop;
    default:
      return std::nullopt;
  }
}

// Matches the value exactly, not the label: "admin" gives Admin, while "Admins" gives nothing.
std::optional<AccessLevel> access_level_of_word(std::string_view word) {
  for (const AccessLevelWord& entry : kAccessLevelWords) {
    if (entry.value == word) return entry.level;
  }
  return std::nullopt;
}

std::string_view access_level_value_word(AccessLevel level) {
  for (const AccessLevelWord& entry : kAccessLevelWords) {
    if (entry.level == level) return entry.value;
  }
  // A level outside the table reads as "off", so the result is one of the option values whatever
  // comes in.
  return "off";
}

// The switch has no default, so the compiler can warn about a service that is missing here. A
// value outside the enum falls through to Off.
AccessLevel draft_access_level(const config::PeerSettings& draft, AccessService service) {
  switch (service) {
    case AccessService::Shell:
      return draft.shell_access;
    case AccessService::Files:
      return draft.files_access;
    case AccessService::FilesWrite:
      return draft.files_write_access;
    case AccessService::Ports:
      return draft.ports_access;
    case AccessService::Desktop:
      return draft.desktop_access;
  }
  return AccessLevel::Off;
}

// The note looks at the option and the other settings, not at the level now chosen. If Files is
// lowered below the present write level, the selected write row therefore carries both its check
// and a note.
std::optional<std::string> sharing_level_note(AccessService service, AccessLevel option,
                                              const config::PeerSettings& draft) {
  // Compares the enumerators themselves, so they must be declared from the narrowest to the
  // widest. An equal level is allowed: with Files at Owner, write access for Owner passes and for
  // Admin is refused.
  if (service == AccessService::FilesWrite && option > draft.files_access) return "Can't be wider than Files";
  // A folder made of spaces alone counts as missing. Off needs no folder, so Files can always be
  // switched off.
  if (service == AccessService::Files && option != AccessLevel::Off && trim_unicode_space(draft.export_root).empty()) {
    return "Needs an export folder";
  }
  return std::nullopt;
}

std::vector<vyx::SelectOption> access_level_options(const std::optional<WorkflowProjection>& projection,
                                                    const std::optional<std::string>& mesh_id, AccessService service) {
  const config::PeerSettings* draft = access_draft_of(projection, mesh_id);
  // Without a draft the list is empty, so there is nothing to choose and no edit can be posted.
  if (!draft) return {};
  std::vector<vyx::SelectOption> options;
  for (const AccessLevelWord& entry : kAccessLevelWords) {
    // The selector refuses exactly what its rows note.
    options.push_back({std::string(entry.value), std::string(entry.label),
                       sharing_level_note(service, entry.level, *draft).has_value()});
  }
  return options;
}

// The word comes from the same table as the options, so it matches one of them. Without a draft
// there is no value, in step with the empty list.
std::optional<std::string> access_level_value(const std::optional<WorkflowProjection>& projection,
                                              const std::optional<std::string>& mesh_id, AccessService service) {
  const config::PeerSettings* draft = access_draft_of(projection, mesh_id);
  if (!draft) return std::nullopt;
  return std::string(access_level_value_word(draft_access_level(*draft, service)));
}

// Uses the draft's level in the summary's wording, so an edit held in the draft shows on the
// closed selector. The caller's summary text is used only while there is no draft.
std::string access_level_trigger_text(const std::optional<WorkflowProjection>& projection,
                                      const std::optional<std::string>& mesh_id, AccessService service,
                                      const std::string& summary_value) {
  const config::PeerSettings* draft = access_draft_of(projection, mesh_id);
  if (!draft) return summary_value;
  return std::string(texts::summary_access_word(draft_access_level(*draft, service)));
}

void on_access_level_chosen(const SettingsPageState& state, AccessService service, std::string_view word) {
  const std::optional<AccessLevel> level = access_level_of_word(word);
  // A word outside the table posts nothing, and the draft keeps its level.
  if (!level) return;
  post_setting_edit(state, setting_edit::Access{service, *level});
}

// Takes the projection's signal and not a finished view, so a row in an open list follows edits to
// the draft. The outer row adds only padding; whatever changes is inside the component.
vyx::Element sharing_level_row(vyx::SelectOption option, std::optional<std::string> mesh_id,
                               vyx::Signal<std::optional<WorkflowProjection>> projection, AccessService service,
                               const view::Palette& palette) {
  vyx::Element shown = vyx::component(
      "SharingLevelRow", [option = std::move(option), mesh_id = std::move(mesh_id), projection, service,
                          palette]() -> vyx::RenderFn {
        // Created once in the component's setup. It recomputes on any change of the projection,
        // but compares by value, so the row is drawn again only when its selection or note
        // differs.
        auto now = vyx::create_memo<SharingRowView>(
            [projection, mesh_id, service, value = option.value] {
              return projection.with([&](const std::optional<WorkflowProjection>& p) {
                return sharing_row_view(p, mesh_id, service, value);
              });
            },
            vyx::by_value<SharingRowView>());
        return [option, palette, now]() -> vyx::Element {
          const SharingRowView row = now.get();
          // Zero basis and zero minimum width let the column become narrower than its text, which
          // leaves the check its place at the end of the row.
          vyx::Element text_column = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0).gap(7));
          text_column.child(vyx::text(option.label, vyx::Styles()
                                                        .font_family(view::kFontStack)
                                                        .font_size(13)
                                                        .font_weight(row.selected ? 600 : 400)
                                                        .color(palette.text_primary)));
          if (row.note) {
            vyx::Element note = view::styled_text(*row.note, 400, palette.text_secondary, 11);
            // The line height is scaled from the corrected size, so it follows the font really
            // drawn. If the correction leaves 11 as it is, font class 0 gets 11 × 1.2817985, about
            // 14.1, and the other classes 11 × 1.1818181, about 13.
            note.styles().line_height(view::corrected_font_size(11, 400, view::font_class()) *
                                      (view::font_class() == 0 ? 1.2817985f : 1.1818181f));
            text_column.child(std::move(note));
          }
          const vyx::ThemedColor teal = palette.teal;
          // An unselected row keeps its check at zero opacity. It still takes up its width, so the
          // text does not shift when the selection moves.
          vyx::Element check = vyx::view(vyx::Styles().opacity(row.selected ? 1.0f : 0.0f).no_shrink())
                                   .child(vyx::svg(
                                       [teal](bool dark) {
                                         // The document is built from the dark flag, so the check
                                         // takes the teal of the theme in use.
                                         return view::path_icon_svg_document(kSharingCheckPath, teal, 11, 10, 1.8f, dark);
                                       },
                                       vyx::Styles().size(11, 10).no_shrink()));
          return vyx::row(vyx::Styles().grow(1).shrink(1).basis(0).items_center().gap(8))
              .child(std::move(text_column))
              .child(std::move(check));
        };
      });
  return vyx::row(vyx::Styles().items_center().gap(8).padding_horizontal(9).padding_vertical(10)).child(std::move(shown));
}

// The outer function sets up the open state, the focus registration and the memo once; the
// function it returns runs for each redraw and reuses them. Creating them in the inner one would
// lose the open state at every redraw.
vyx::Element access_level_selector(std::string label, AccessService service, std::string summary_value,
                                   const SettingsPageState& state) {
  return vyx::component("AccessLevelSelector", [label = std::move(label), service,
                                                summary_value = std::move(summary_value), state]() -> vyx::RenderFn {
    // One signal serves the keyboard activation, the focus predicate and the select itself, so
    // they agree on whether the list is open.
    vyx::Signal<bool> open = vyx::create_signal(false, vyx::by_value<bool>());
    // Registered once, with the trigger's own box; each render's trigger
    // takes its ref and its box with the focus look.
    const vyx::Element registered = key_focus::make_focusable(
        vyx::view(settings_choice_box(std::string(), state.palette).data().styles), label, view::open_dropdown_activation(open), {"space", "enter", "down", "up"},
        key_focus::menu_open_predicate(open), key_focus::FocusVariant::Plain);
    // Options, value and trigger text are computed in one pass over the same projection, so they
    // cannot disagree. Edits to settings that affect none of them cause no redraw.
    auto shown = vyx::create_memo<AccessSelectorView>(
        [state, service, summary_value] {
          return state.projection.with([&](const std::optional<WorkflowProjection>& p) {
            return AccessSelectorView{access_level_options(p, state.mesh_id, service),
                                      access_level_value(p, state.mesh_id, service),
                                      access_level_trigger_text(p, state.mesh_id, service, summary_value)};
          });
        },
        vyx::by_value<AccessSelectorView>());
    return [label, service, state, open, registered, shown]() -> vyx::Element {
      const AccessSelectorView now = shown.get();
      vyx::SelectProps props;
      props.options = now.options;
      props.value = now.value;
      // The callback can outlive this render, so it holds its own copy of the state. It stores no
      // choice of its own.
      props.on_change = [state, service](const std::string& word) { on_access_level_chosen(state, service, word); };
      props.trigger = with_focus_look(settings_choice_box(now.trigger_text, state.palette), registered);
      // Read as "Shell", then the level chosen: the row's label is the
      // selector's name.
      props.accessible_label = label;
      // The flag passed in is ignored: the row works out its selection from the draft, the same
      // source as its note, so the two stay in step.
      props.render_option = [state, service](const vyx::SelectOption& option, bool) {
        return sharing_level_row(option, state.mesh_id, state.projection, service, state.palette);
      };
      props.option_class = std::string(kAccessOptionClass);
      // The list is as wide as the selector and opens under it: it covers
      // neither the row's explanation nor the page's edge.
      props.list_style = vyx::Styles()
                             .width(kAccessSelectorWidth)
                             .padding(5)
                             .corner_radius(10)
                             .background(state.palette.raised_background)
                             .border(1, state.palette.panel_border)
                             .shadow(settings_small_shadow());
      props.open = open;
      props.width = kAccessSelectorWidth;
      // The select gets the ref of the element registered for key focus, so both mean the same
      // trigger. Without one, trigger_ref keeps its default.
      if (std::optional<vyx::ElementRef> ref = registered_focus_ref(registered)) props.trigger_ref = *ref;
      return vyx::select(std::move(props));
    };
  });
}

}  // namespace corvanta::app::pages
