/*
 * Builds the settings page and decides when it has to be built again. The region reduces the mesh
 * list and the projection to a shape, and each changed shape mounts a new page. The page reads
 * both signals once, then lays out the membership panel, one card per summary section and the
 * action bar. Each ordinary row is classed by its key and gets either an editor or a locked value
 * that follows the summary. Editors, panel and action bar share the validation messages and the
 * edit generation of their page.
 */
#include "src/app/pages/settings_page.hpp"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/access_level_select.hpp"
#include "src/app/pages/membership_panel.hpp"
#include "src/app/pages/remote_desktop_section.hpp"
#include "src/app/pages/settings_action_bar.hpp"
#include "src/app/pages/settings_rows.hpp"
#include "src/app/pages/settings_switches.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/engine/key_chord.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

// Escape and Alt+Left leave the page as the header bar's back button does,
// while the page lives. Escape in a text field first only leaves the field
// (the window's back key); Alt+Left goes back from there too.
void bind_back_keys(vyx::Sender<UiAction> sender) {
  // Without a current engine there is no binding table to add to, so the keys stay unbound.
  vyx::EngineContext* engine = vyx::EngineContext::current();
  if (!engine) return;
  constexpr uint8_t kBackNavigation = 0;
  const UiAction back = workflow::ui_action::Navigate{kBackNavigation};
  for (const auto& [name, policy] : {std::pair{"escape", vyx::TextInputPolicy::Auto},
                                     std::pair{"alt+left", vyx::TextInputPolicy::Always}}) {
    // A name that does not parse is passed over, so the other key is still bound.
    Expected<vyx::KeyChord, std::string> chord = vyx::parse_key_chord(name);
    if (!chord) continue;
    // The callback holds its own copies of the sender and the action, because it runs long after
    // this function has returned.
    vyx::push_key_binding(
        engine->key_bindings(), *chord, name, [sender, back] { view::post_ui_action(sender, back); },
        static_cast<uint8_t>(policy), 0);
  }
}

using texts::SettingsRowKey;

struct SettingsRowEntry {
  SettingsRowKey row;
  SettingsRowClass row_class;
};

// Each entry gives a row's explanation, kind and nesting. The size is written out: a thirteenth
// entry does not compile until it is raised, and a size above the number of entries would add
// empty ones under the key with value zero. The explanations are views of string literals, so they
// stay valid for the whole run.
constexpr std::array<SettingsRowEntry, 12> kSettingsRowTable = {{
    {SettingsRowKey::Shell,
     {"Peers can run coding agents (Claude Code, Codex) and get full shell access on this computer.",
      SettingsRowKind::AccessLevel, false}},
    {SettingsRowKey::ShellUser, {std::nullopt, SettingsRowKind::Text, true}},
    {SettingsRowKey::ShellAllowRoot, {std::nullopt, SettingsRowKind::Toggle, true}},
    {SettingsRowKey::Files, {"Browse, copy and mount the export folder.", SettingsRowKind::AccessLevel, false}},
    {SettingsRowKey::ExportRoot, {std::nullopt, SettingsRowKind::Text, true}},
    {SettingsRowKey::FilesWrite, {std::nullopt, SettingsRowKind::AccessLevel, true}},
    {SettingsRowKey::ExportNfs, {std::nullopt, SettingsRowKind::Toggle, true}},
    {SettingsRowKey::Ports, {"Level for entries without an @level suffix.", SettingsRowKind::AccessLevel, true}},
    {SettingsRowKey::Desktop,
     {"Devices at this level can see and hear this computer, and use its keyboard and pointer. Screen sharing and "
      "remote input must be approved on this computer.",
      SettingsRowKind::AccessLevel, false}},
    {SettingsRowKey::EnableTun,
     {"Gives every peer a routable overlay IP on a private TUN interface, so you can reach them with the IP directly "
      "(ping, SSH, HTTP).",
      SettingsRowKind::Toggle, false}},
    {SettingsRowKey::LaunchAtLogin, {std::nullopt, SettingsRowKind::Toggle, false}},
    {SettingsRowKey::RequireApproval,
     {"Invited devices wait for you to approve them before they join.", SettingsRowKind::Toggle, false}},
}};

// Decides among rows of kind Text only. The export folder and the shell user are Text rows too,
// but are not listed here and so are drawn locked.
bool text_row_is_editable(SettingsRowKey row) {
  return row == SettingsRowKey::DisplayName || row == SettingsRowKey::MeshName || row == SettingsRowKey::Relays ||
         row == SettingsRowKey::Mtu;
}

// What decides the page's layout; rows follow everything else themselves.
struct SettingsPageShape {
  // Unset when the list has no current row; the editors that need a mesh are then drawn locked.
  std::optional<std::string> mesh_id;
  bool has_projection = false;
  bool legacy = false;
  // Compared as text, so a change from "Owner" to "Admin" rebuilds the page although both show the
  // same rows.
  std::string own_role;
  // Keys in display order, without values: a changed value leaves the shape equal, while an added,
  // removed or moved row does not. Unset means no summary, which differs from a summary without
  // sections.
  std::optional<std::vector<std::pair<texts::SettingsSectionKey, std::vector<SettingsRowKey>>>> sections;
  // The region's memo compares shapes with this, so a field added here becomes one more reason to
  // rebuild the page and lose typed text.
  friend bool operator==(const SettingsPageShape&, const SettingsPageShape&) = default;
};

// A missing projection, row or settings entry counts as not legacy. The lookup uses find because a
// mesh may have no entry, and the index operator would not work on a const map.
bool settings_legacy_flag(const std::optional<WorkflowProjection>& projection, const MeshRow* row) {
  if (!projection || !row) return false;
  const auto entry = projection->settings_edits.find(row->instance);
  return entry != projection->settings_edits.end() && entry->second.legacy;
}

// Both the shape and the page take their summary from here, so the shape compares exactly the rows
// that get drawn. The published row is not altered, since the filter works on a copy.
std::optional<texts::SettingsSummary> shown_summary(const MeshRow* row, bool legacy) {
  if (!row || !row->settings) return std::nullopt;
  return settings_move_mesh_rows(*row->settings, row->role_text, legacy);
}

SettingsPageShape settings_page_shape(const MeshList& list, const std::optional<WorkflowProjection>& projection) {
  const MeshRow* row = current_mesh_row(list);
  SettingsPageShape shape;
  shape.has_projection = projection.has_value();
  // Without a mesh only the presence of a projection is left to tell shapes apart.
  if (!row) return shape;
  shape.mesh_id = row->instance;
  shape.legacy = settings_legacy_flag(projection, row);
  shape.own_role = row->role_text;
  if (std::optional<texts::SettingsSummary> summary = shown_summary(row, shape.legacy)) {
    auto& sections = shape.sections.emplace();
    for (const texts::SummarySection& section : summary->sections) {
      std::vector<SettingsRowKey> rows;
      for (const texts::SummaryRow& summary_row : section.rows) rows.push_back(summary_row.key);
      sections.emplace_back(section.key, std::move(rows));
    }
  }
  return shape;
}

// A locked row re-drawn with the summary's value of its row whenever that changes.
vyx::Element live_locked_value(const SettingsPageInputs& in, SettingsRowKey key,
                               std::function<vyx::Element(const std::string& value)> build) {
  return vyx::component("SettingsLockedValue", [list = in.mesh_list, key, build]() -> vyx::RenderFn {
    // The memo runs again whenever the list changes but passes on only a different string, so a
    // status poll does not redraw the row. It captures the signal and the key rather than a row
    // pointer, which the next published list could leave dangling.
    auto value = vyx::create_memo<std::string>(
        [list, key] {
          return list.with([&](const MeshList& now) {
            const MeshRow* row = current_mesh_row(now);
            // A missing row, summary or key gives an empty string, so the locked row stays in
            // place with no value.
            const std::string* found = row && row->settings ? texts::summary_value(*row->settings, key) : nullptr;
            return found ? *found : std::string();
          });
        },
        vyx::by_value<std::string>());
    return [value, build]() -> vyx::Element { return build(value.get()); };
  });
}

// Picks the editor by kind first and by key second, and falls back to a locked row. For example,
// the overlay MTU is a Text row and editable, so it gets an input once there are a projection and
// a mesh; the NFS switch is a Toggle that no key test matches, so it is locked even then.
vyx::Element settings_row_editor(const SettingsPageInputs& in, const SettingsPageState& state, bool has_projection,
                                 const texts::SummaryRow& row, const SettingsRowClass& row_class) {
  const view::Palette palette = in.palette;
  const SettingsRowKey key = row.key;
  const std::string label(row.label());
  // Setting edits need a mesh to go to as well as a projection. The approval switch below asks for
  // the projection only.
  const bool live = has_projection && state.mesh_id.has_value();
  switch (row_class.kind) {
    case SettingsRowKind::Toggle:
      // The autostart entry is this computer's, whatever the summary says.
      if (key == SettingsRowKey::LaunchAtLogin) return launch_at_login_editor(palette);
      if (key == SettingsRowKey::RequireApproval && has_projection) return approval_switch_editor(state, row.value == "On");
      if (key == SettingsRowKey::EnableTun && live) return text_setting_editor(key, row.value, state);
      return live_locked_value(in, key, [label, palette](const std::string& value) {
        return locked_toggle_row(label, value, palette);
      });
    case SettingsRowKind::AccessLevel:
      // Both conditions must hold: a row that maps to no access service has nothing to select for,
      // and falls through to the locked choice row.
      if (const std::optional<AccessService> service = access_service_of_row(key); service && live) {
        return access_level_selector(label, *service, row.value, state);
      }
      return live_locked_value(in, key, [label, palette](const std::string& value) {
        return locked_choice_row(label, value, palette);
      });
    // Text rows leave the switch and are handled below, where only the four editable keys get an
    // input.
    case SettingsRowKind::Text:
      break;
  }
  if (live && text_row_is_editable(key)) return text_setting_editor(key, row.value, state);
  std::optional<std::string> icon =
      key == SettingsRowKey::ExportRoot ? std::optional<std::string>("folder") : std::nullopt;
  return live_locked_value(in, key, [label, icon, palette](const std::string& value) {
    return locked_text_row(label, value, icon, palette);
  });
}

vyx::Element settings_divider(const view::Palette& palette, bool nested) {
  vyx::Styles line = vyx::Styles().height(1).no_shrink().background(palette.separator);
  // Only a divider above a nested row is set in, by 28 units, which marks that row as belonging to
  // the one before it.
  if (nested) line.margin(vyx::EdgeInsets{0, 0, 0, 28});
  return vyx::view(std::move(line));
}

// How sharing this computer's desktop stands ends the "Remote Desktop" card.
vyx::Element settings_sharing_section(const SettingsPageInputs& in, const SettingsPageState& state) {
  // The sharing state passed on is the one at build time. The projection goes along as a signal,
  // so newer values can be read from it.
  const MeshList list = in.mesh_list.get_untracked();
  const MeshRow* row = current_mesh_row(list);
  return remote_desktop_section(RemoteDesktopSectionInputs{
      state.mesh_id, row ? row->sharing : std::nullopt, in.projection, in.sender, in.palette});
}

vyx::Element settings_section_block(const SettingsPageInputs& in, const SettingsPageState& state, bool has_projection,
                                    const texts::SummarySection& section) {
  const view::Palette& palette = in.palette;
  vyx::Element card = vyx::column(vyx::Styles()
                                      .corner_radius(14)
                                      .background(palette.panel)
                                      .outline(1, palette.panel_border)
                                      .outline_offset(-1));
  // Cleared by the first real row, not by the access levels block, which leaves the loop step
  // earlier. With the rows AccessLevels, Shell, ShellUser, the block and Shell get no divider and
  // ShellUser gets a nested one.
  bool first = true;
  for (const texts::SummaryRow& row : section.rows) {
    if (row.key == SettingsRowKey::AccessLevels) {
      card.child(settings_access_levels_block(palette));
      continue;
    }
    const SettingsRowClass row_class = settings_row_kind(row.key);
    if (!first) card.child(settings_divider(palette, row_class.nested));
    first = false;
    // This row and the password row are drawn whole by their own functions. They are tested after
    // the divider step, so they are set apart like the others but get no second label or frame.
    if (row.key == SettingsRowKey::MoveMesh) {
      card.child(settings_move_mesh_row(palette));
      continue;
    }
    if (row.key == SettingsRowKey::Password) {
      card.child(settings_password_row(state));
      continue;
    }
    // Labels of switches and selectors take the free width. Text rows use a fixed label width with
    // a variant for nested rows, so the export folder gets FixedNested and the display name gets
    // Fixed.
    const SettingsLabelWidth width = row_class.kind != SettingsRowKind::Text ? SettingsLabelWidth::Grow
                                     : row_class.nested                      ? SettingsLabelWidth::FixedNested
                                                                             : SettingsLabelWidth::Fixed;
    std::optional<std::string> explanation;
    if (row_class.explanation) explanation.emplace(*row_class.explanation);
    vyx::Element frame = settings_row_frame(row_class.nested);
    frame.styles().items_center();
    card.child(frame.child(settings_row_label(std::string(row.label()), explanation, palette, width))
                   .child(settings_row_editor(in, state, has_projection, row, row_class)));
  }
  // Added after the loop, so it ends the card whatever rows the summary has.
  if (section.key == texts::SettingsSectionKey::RemoteDesktop) card.child(settings_sharing_section(in, state));
  return vyx::column(vyx::Styles().gap(8))
      .child(vyx::view(vyx::Styles().padding(vyx::EdgeInsets{0, 0, 0, 2}))
                 .child(view::styled_text(std::string(section.title()), 600, palette.text_secondary, 12)))
      .child(std::move(card));
}

// The membership panel over 18 units of space, following the projection; its
// Reload resets the page's rows as the action bar's does.
vyx::Element settings_membership_section(const SettingsPageInputs& in, ReloadResets resets) {
  return vyx::component("SettingsMembershipSection", [in, resets]() -> vyx::RenderFn {
    return [in, resets]() -> vyx::Element {
      // Reading the signal inside the render function is what subscribes it, so the panel is made
      // anew from each published projection while the rest of the page stays mounted.
      std::optional<vyx::Element> panel =
          in.projection.with([&](const std::optional<WorkflowProjection>& projection) -> std::optional<vyx::Element> {
            if (!projection) return std::nullopt;
            return membership_panel(*projection, in.palette, in.sender, resets);
          });
      // Before the first projection an empty column stands in, without the space below it.
      if (!panel) return vyx::column();
      return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{0, 0, 18, 0})).child(std::move(*panel));
    };
  });
}

}  // namespace

// A linear search, in which the first match wins. A key without an entry, such as DisplayName or
// Mtu, gets the default class: Text, not nested, no explanation.
SettingsRowClass settings_row_kind(SettingsRowKey row) {
  for (const SettingsRowEntry& entry : kSettingsRowTable) {
    if (entry.row == row) return entry.row_class;
  }
  return {};
}

texts::SettingsSummary settings_move_mesh_rows(texts::SettingsSummary summary, std::string_view own_role, bool legacy) {
  // The comparison is exact and case sensitive, so "owner" loses the row. A section stays in the
  // summary even if this removes its last row.
  if ((own_role == "Owner" || own_role == "Admin") && !legacy) return summary;
  for (texts::SummarySection& section : summary.sections) {
    std::erase_if(section.rows, [](const texts::SummaryRow& row) { return row.key == SettingsRowKey::MoveMesh; });
  }
  return summary;
}

vyx::Element settings_page(const SettingsPageInputs& in) {
  // Read without subscribing: the region alone decides when to rebuild, and rebuilding on every
  // publish would discard typed text.
  const std::optional<WorkflowProjection> projection = in.projection.get_untracked();
  const MeshList list = in.mesh_list.get_untracked();
  const MeshRow* row = current_mesh_row(list);
  // The last two members are new signals for each page, so messages and edit generation start out
  // empty and at zero after a rebuild. Copies of this state refer to the same signals.
  SettingsPageState state{
      in.projection,
      row ? std::optional<std::string>(row->instance) : std::nullopt,
      in.sender,
      in.palette,
      vyx::create_signal(ValidationMessages{}, vyx::by_value<ValidationMessages>()),
      vyx::create_signal(uint64_t{0}, vyx::by_value<uint64_t>()),
  };
  const bool legacy = settings_legacy_flag(projection, row);
  const std::optional<texts::SettingsSummary> summary = shown_summary(row, legacy);

  // Gets the very signals the rows use; a Reload in the panel could not reset the rows with
  // signals of its own.
  vyx::Element membership = settings_membership_section(in, ReloadResets{state.validation_messages, state.edit_generation});

  vyx::ElementRef content_ref;
  vyx::ElementRef end_ref;
  // The two references are registered before their elements exist. They are attached further down,
  // to the scroll view and to the empty view right after it, and the action bar comes after both.
  key_focus::key_focus_item(content_ref, end_ref);

  vyx::Element sections = vyx::column(vyx::Styles().gap(18));
  // A missing summary and one without sections look the same to the user; the membership panel and
  // the action bar are still drawn.
  if (!summary || summary->sections.empty()) {
    sections.child(vyx::view(vyx::Styles().padding(vyx::EdgeInsets{0, 2, 0, 2}))
                       .child(view::styled_text("No settings are available for this mesh.", 400,
                                                in.palette.text_secondary, 12.5f)));
  } else {
    for (const texts::SummarySection& section : summary->sections) {
      sections.child(settings_section_block(in, state, projection.has_value(), section));
    }
  }
  vyx::Element content = vyx::column(vyx::Styles().padding(vyx::EdgeInsets{20, 24, 20, 24}))
                             .child(std::move(membership))
                             .child(std::move(sections));
  // A zero basis and minimum height let this column become shorter than its content, so the scroll
  // view scrolls instead of pushing the action bar out of the window.
  return vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0))
      .id("settings-page")
      .child(vyx::scroll_view(false, vyx::Styles().grow(1).shrink(1).basis(0)).ref(content_ref).child(std::move(content)))
      .child(vyx::view().ref(end_ref))
      .child(live_settings_action_bar(state));
}

vyx::Element settings_region(SettingsPageInputs in) {
  return vyx::component("SettingsRegion", [in]() -> vyx::RenderFn {
    // Done in the setup step and not in the render function, so a new shape does not bind the keys
    // a second time.
    bind_back_keys(in.sender);
    auto shape = vyx::create_memo<SettingsPageShape>(
        [list = in.mesh_list, projection = in.projection] {
          // Both signals are read in one memo, so a change of either recomputes the shape, and an
          // equal result stops there.
          return list.with([&](const MeshList& now) {
            return projection.with(
                [&](const std::optional<WorkflowProjection>& p) { return settings_page_shape(now, p); });
          });
        },
        vyx::by_value<SettingsPageShape>());
    // Each new shape mounts a fresh page under a new key, with fresh rows.
    auto builds = std::make_shared<uint64_t>(0);
    // The counter is shared through a pointer because the lambda's own captures are const and
    // could not be incremented.
    return [in, shape, builds]() -> vyx::Element {
      (void)shape.get();
      // Raised before use, so the pages get the keys "1", "2" and so on. No key comes back within
      // one region, and an old page is never taken for the new one.
      const std::string key = std::to_string(++*builds);
      return vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0))
          .child(vyx::component("SettingsPage", [in]() -> vyx::RenderFn {
                   // The page is built in the setup step and the render function hands out that
                   // same element, so a render does not create new signals or rows.
                   vyx::Element page = settings_page(in);
                   return [page]() -> vyx::Element { return page; };
                 }).key(key));
    };
  });
}

}  // namespace corvanta::app::pages
