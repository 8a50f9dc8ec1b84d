/*
 * Builds the editor in which the user sets who may use each service on this computer. The step
 * view is the single source: the level pickers, the card tints, the folder line and the buttons
 * are derived from it on each build, and changes leave as posted actions. The service cards share
 * one path, from shared_level through step_level_picker into tinted_card. While a save runs, the
 * pickers are disabled and the buttons get no action. The panel, tile and heading helpers at the
 * end of the chain are also open to other views.
 */
#include "src/app/invite_view/sharing_editor.hpp"

#include <utility>

#include "src/app/pages/page_builders.hpp"
#include "src/app/pages/settings_message.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::invite_view {
namespace {

// The line height is a factor of the size really drawn, after the kit's correction for the font,
// so each text needs one factor per font group. For a description, 11.5 times 1.2174 gives a line
// of 14, and 1.3204 reaches the same 14 from a drawn size of about 10.6.
vyx::Element editor_line_text(std::string text, uint16_t weight, vyx::ThemedColor colour, float size,
                              float first_fonts_height, float other_height) {
  vyx::Element element = view::styled_text(std::move(text), weight, colour, size);
  const float drawn = view::corrected_font_size(size, weight, view::font_class());
  element.styles().line_height(drawn * (view::font_class() == 0 ? first_fonts_height : other_height));
  return element;
}

vyx::Element sharing_card_description(std::string text, const view::Palette& palette) {
  return editor_line_text(std::move(text), 400, palette.text_secondary, 11.5f, 1.3204f, 1.2174f);
}

// Takes the free width of a row and pushes what follows to its end. The minimum keeps a gap when
// the row is tight.
vyx::Element sharing_flexible_spacer(float min_width = 0) {
  return vyx::view(vyx::Styles().grow(1).shrink(1).basis(0).min_width(min_width));
}

// An empty export path means that no folder is chosen. The flag is filled in for whichever service
// is asked for, and the posting helper receives it together with the service.
LevelPostingContext sharing_posting_for(SharedService service, const SharingStepView& step,
                                const vyx::Sender<UiAction>& sender) {
  return LevelPostingContext{sender, service, step.export_path.empty()};
}

// Reads the current level and the saving flag from the step, so the pickers of the editor lock
// together while a save runs.
vyx::Element step_level_picker(std::string label, SharedService service, std::optional<AccessLevel> cap,
                               const SharingStepView& step, const view::Palette& palette,
                               const vyx::Sender<UiAction>& sender) {
  return level_picker(kLevelPickerWidth, std::move(label), shared_level(step.levels, service), cap, step.saving,
                      palette, sharing_posting_for(service, step, sender));
}

// Holds the folder line and the Writes level, both of which depend on Files. The current Files
// level is the cap for Writes: with Files at Owner, Writes offers Off and Owner, and with Files at
// Off just Off.
vyx::Element sharing_files_inset(const SharingStepView& step, const view::Palette& palette,
                         const vyx::Sender<UiAction>& sender) {
  const bool chosen = !step.export_path.empty();
  vyx::Element folder = view::styled_text(chosen ? step.export_path : std::string(kNoFolderChosen), 400,
                                          palette.text_secondary, 10.5f);
  folder.styles().font_family("monospace").single_line();
  // A zero basis and minimum let a long path shrink inside its box instead of pushing the button
  // out of the row.
  vyx::Styles folder_box = vyx::Styles().grow(1).shrink(1).basis(0).min_width(0);
  // The hint is given the full path, since the line itself may be too narrow for it. The
  // placeholder text needs no hint. Just one branch runs, so the folder element is moved once.
  vyx::Element shown = chosen ? pages::help_hint(std::move(folder), step.export_path, palette, folder_box)
                              : vyx::column(folder_box).child(std::move(folder));
  view::ButtonSpec choose;
  // No level goes with this request, unlike the one from a service chip: the user is picking a
  // folder here, not opening the service. During a save the action stays unset, and the reason
  // below is there for that state.
  if (!step.saving) choose.action = workflow::ui_action::ChooseExportFolder{std::nullopt};
  choose.label = "Choose\u2026";
  choose.colour = palette.teal;
  choose.disabled_reason = kSettingsSavingReason;
  choose.size = view::ButtonSize::Mini;
  return vyx::column(vyx::Styles().gap(6))
      .child(vyx::row(vyx::Styles().items_center().gap(6))
                 .child(std::move(shown))
                 .child(view::action_button(std::move(choose), sender, false)))
      .child(vyx::row(vyx::Styles().items_center().gap(6))
                 .child(view::styled_text("Writes", 500, palette.text_primary, 11))
                 .child(sharing_flexible_spacer(4))
                 .child(step_level_picker("Writes", SharedService::Writes, step.levels.files, step, palette, sender)));
}

vyx::Element sharing_ports_card(const SharingStepView& step, const view::Palette& palette,
                        const vyx::Sender<UiAction>& sender) {
  // The tint marks a shared service: at Off the card stays plain.
  const bool on = step.levels.ports != AccessLevel::Off;
  vyx::Element content =
      vyx::column(vyx::Styles().gap(8).padding(12))
          .child(vyx::row(vyx::Styles().items_center())
                     .child(service_heading("network", "Ports", palette))
                     .child(sharing_flexible_spacer())
                     .child(step_level_picker("Ports", SharedService::Ports, std::nullopt, step, palette, sender)))
          .child(sharing_card_description("Level for the ports this computer exposes without an @level suffix.", palette));
  return tinted_card(12, on ? std::optional(palette.teal) : std::nullopt, std::move(content), palette)
      .id("sharing-card:Ports");
}

// Unlike the other cards, this one is tinted whatever its level is.
vyx::Element sharing_remote_desktop_card(const SharingStepView& step, const view::Palette& palette,
                                 const vyx::Sender<UiAction>& sender) {
  vyx::Element content =
      vyx::column(vyx::Styles().gap(10).padding(12))
          .child(vyx::row(vyx::Styles().items_center())
                     .child(service_heading("display", "Remote Desktop", palette))
                     .child(sharing_flexible_spacer())
                     .child(step_level_picker("Remote Desktop", SharedService::RemoteDesktop, std::nullopt, step,
                                              palette, sender)))
          .child(sharing_card_description(
              "See and control this screen. Screen sharing and remote input must be approved on this computer.",
              palette));
  // The row is added only when it has buttons, as an empty one would still take up the column's
  // gap of 10.
  if (!step.desktop_actions.empty()) {
    vyx::Element buttons = vyx::row(vyx::Styles().gap(10)).id("sharing-desktop-actions");
    for (const workflow::SharingDesktopAction& action : step.desktop_actions) {
      view::ButtonSpec spec;
      // The consent edit names its mesh as well as the action, so each button acts on the mesh of
      // its own entry.
      if (!step.saving) spec.action = pages::settings_message(pages::DesktopConsentEdit{action.mesh_id, action.action});
      spec.label = action.label;
      spec.colour = palette.blue;
      // A reason that comes with the action goes before the general one about saving.
      spec.disabled_reason = action.reason.value_or(kSettingsSavingReason);
      spec.size = view::ButtonSize::Small;
      buttons.child(view::action_button(std::move(spec), sender, false));
    }
    content.child(std::move(buttons));
  }
  return tinted_card(12, palette.blue, std::move(content), palette).id("sharing-card:Remote Desktop");
}

}  // namespace

vyx::Element panel_card(float corner_radius, const view::Palette& palette) {
  return vyx::column(
      vyx::Styles().corner_radius(corner_radius).background(palette.panel).border(1, palette.panel_border));
}

// The tint is laid at 3.5 % over the panel's own background, in an inner column that fills the
// card. Clipping the card keeps that layer and the content inside the rounded corners. Without a
// tint the plain panel shows.
vyx::Element tinted_card(float corner_radius, std::optional<vyx::ThemedColor> tint, vyx::Element content,
                         const view::Palette& palette) {
  vyx::Styles fill = vyx::Styles().grow(1).shrink(1).basis(0).corner_radius(corner_radius);
  if (tint) fill.background(tint->scaled_alpha(0.035f));
  vyx::Element card = panel_card(corner_radius, palette);
  card.styles().clip();
  return card.child(vyx::column(std::move(fill)).child(std::move(content)));
}

vyx::Element icon_tile(float tile, float glyph, std::string icon, vyx::ThemedColor colour) {
  return vyx::column(vyx::Styles()
                         .size(tile, tile)
                         .no_shrink()
                         .corner_radius(8)
                         .items_center()
                         .justify_center()
                         .background(colour.scaled_alpha(0.13f)))
      .child(view::icon_svg(std::move(icon), colour, glyph));
}

vyx::Element service_heading(std::string icon, std::string name, const view::Palette& palette) {
  return vyx::row(vyx::Styles().items_center().gap(6))
      .child(view::icon_svg(std::move(icon), palette.text_primary, 12))
      .child(view::styled_text(std::move(name), 600, palette.text_primary, 12));
}

// Maps by name because the enum and the fields of FirstJoinLevels are ordered differently; an
// index or a cast would pick the wrong level. A new service needs a case here, or its picker will
// show Off.
AccessLevel shared_level(const FirstJoinLevels& levels, SharedService service) {
  switch (service) {
    case SharedService::Shell: return levels.shell;
    case SharedService::Files: return levels.files;
    case SharedService::Writes: return levels.writes;
    case SharedService::Ports: return levels.ports;
    case SharedService::RemoteDesktop: return levels.desktop;
  }
  // Reached for a value outside the listed cases, which then counts as not shared.
  return AccessLevel::Off;
}

// Takes the spec by value and moves the inset out of it. The name is copied each time instead,
// because the card's id still needs it at the end.
vyx::Element sharing_level_row(SharingServiceSpec spec, const SharingStepView& step, const view::Palette& palette,
                               const vyx::Sender<UiAction>& sender) {
  const bool on = shared_level(step.levels, spec.service) != AccessLevel::Off;
  // The spacer gives way first: a narrow card keeps its name on one line.
  vyx::Element name = view::styled_text(spec.name, 600, palette.text_primary, 13.5f);
  name.styles().no_shrink();
  vyx::Element content =
      vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).gap(9).padding(14))
          .child(vyx::row(vyx::Styles().items_center().gap(9))
                     .child(icon_tile(30, 14, spec.icon, spec.accent))
                     .child(std::move(name))
                     .child(sharing_flexible_spacer(4))
                     .child(step_level_picker(spec.name, spec.service, std::nullopt, step, palette, sender)))
          .child(sharing_card_description(spec.description, palette));
  // Extra controls, such as the folder and Writes under Files, sit in a faintly shaded box below
  // the description.
  if (spec.inset) {
    content.child(vyx::column(vyx::Styles().padding(6, 8).corner_radius(7).background(
                                  palette.text_primary.scaled_alpha(0.05f)))
                      .child(std::move(*spec.inset)));
  }
  vyx::Element card = tinted_card(14, on ? std::optional(spec.accent) : std::nullopt, std::move(content), palette);
  // Equal growth from a zero basis makes cards that share a row equally wide, whatever their
  // content.
  card.styles().grow(1).shrink(1).basis(0).min_width(0);
  return card.id("sharing-card:" + spec.name);
}

vyx::Element sharing_level_editor(const SharingStepView& step, const view::Palette& palette,
                                  vyx::Sender<UiAction> sender) {
  vyx::Element header =
      vyx::row(vyx::Styles().items_center().gap(9))
          .child(icon_tile(28, 13, "display", palette.blue))
          .child(vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0).gap(1))
                     .child(view::styled_text("This computer shares", 600, palette.text_primary, 13))
                     .child(editor_line_text("Who in " + step.mesh_name + " can use each service on this computer",
                                             400, palette.text_secondary, 11, 1.2818f, 1.1818f)));
  // The fields are filled by position: inset, name, icon, description, accent, service. The name
  // also becomes the picker's label and part of the card's id, so renaming a service changes its
  // keys too.
  SharingServiceSpec files{sharing_files_inset(step, palette, sender),
                           "Files",
                           "folder",
                           "Browse and copy files from a folder you choose.",
                           palette.teal,
                           SharedService::Files};
  SharingServiceSpec shell{std::nullopt,   "Shell",        "terminal", "A terminal on this computer, as your user.",
                           palette.blue, SharedService::Shell};
  // Files and Shell share one row and are stretched to the same height, though just Files has an
  // inset. The cards below take the full width.
  vyx::Element editor = vyx::column(vyx::Styles()
                                        .gap(10)
                                        .padding(12)
                                        .corner_radius(16)
                                        .background(palette.blue.scaled_alpha(0.05f))
                                        .border(1, palette.blue.scaled_alpha(0.35f)))
                            .id("sharing-editor")
                            .child(std::move(header))
                            .child(vyx::row(vyx::Styles().align_items(vyx::Align::Stretch).gap(12))
                                       .child(sharing_level_row(std::move(files), step, palette, sender))
                                       .child(sharing_level_row(std::move(shell), step, palette, sender)));
  // The Ports card is left out altogether when the step does not allow ports, while Remote Desktop
  // closes the editor in either case.
  if (step.ports_allowed) editor.child(sharing_ports_card(step, palette, sender));
  return editor.child(sharing_remote_desktop_card(step, palette, sender));
}

}  // namespace corvanta::app::invite_view
