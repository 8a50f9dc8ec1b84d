/*
 * Builds the card of a joined device from texts prepared elsewhere: a header with the role
 * segments, notes about the role, and a summary of what the device can use on this computer. The
 * card holds no state. Segments and chips post actions through the sender, and their look comes
 * from the texts passed in, so a press shows its effect when the card is built again with new
 * ones. A control that may not be used returns early as a disabled element, before it gets a press
 * handler or a place in the focus order.
 */
#include "src/app/invite_view/role_card.hpp"

#include "src/app/invite_view/sharing_editor.hpp"
#include "src/app/invite_view/stroke_icons.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::invite_view {
namespace {

vyx::Element role_card_header(const texts::PeerRoleTexts& role, const view::Palette& palette,
                              const vyx::Sender<UiAction>& sender) {
  vyx::Element title = view::styled_text(role.title, 600, palette.text_primary, 12.5f);
  // Lets a long title give way before the segments, which do not shrink.
  title.styles().shrink(1).min_width(0);
  vyx::Element header = vyx::row(vyx::Styles().items_center().gap(8))
                            .child(std::move(title))
                            .child(view::role_badge(texts::role_text(role.role), false, palette))
                            .child(vyx::view(vyx::Styles().grow(1).min_width(6)));
  if (role.status_label) {
    // The label travels with the arc for assistive technology; it is not drawn.
    header.child(inline_stroke_icon(kSpinnerArcMarkup, palette.text_secondary, 14).label(*role.status_label));
  }
  // One flag drives both the faded group and the two segments, so the look and the behaviour
  // cannot disagree.
  const bool editable = role.can_change;
  return header.child(vyx::row(vyx::Styles()
                                   .no_shrink()
                                   .gap(2)
                                   .padding(2)
                                   .corner_radius(8)
                                   .background(palette.subtle_fill)
                                   .border(1, palette.faint_fill)
                                   .opacity(editable ? 1.0f : 0.5f))
                          .id("role-segments")
                          .child(role_segment(role, sender, editable, 0, "Member", palette))
                          .child(role_segment(role, sender, editable, 1, "Admin", palette)));
}

// The chip shows just the share label, so its accessible label adds the service: several chips in
// a row may read alike on screen.
vyx::Element service_chip(const texts::NotSharedEntry& entry, const RoleCardSharing& sharing,
                          const view::Palette& palette, const vyx::Sender<UiAction>& sender) {
  vyx::Element chip = vyx::row(vyx::Styles()
                                   .no_shrink()
                                   .items_center()
                                   .padding(3, 9)
                                   .corner_radius(6)
                                   .background(palette.subtle_fill)
                                   .border(1, palette.faint_fill))
                          .role("button")
                          .label(entry.service_name + ", " + entry.share_label)
                          .child(view::styled_text(entry.share_label, 500, palette.text_primary, 11));
  // While a save or a role change runs, the chip stays visible but faded, with neither a press
  // handler nor a focus registration.
  if (sharing.levels_blocked) {
    chip.styles().opacity(0.5f);
    return chip.disabled(true);
  }
  // The action is worked out now, from the entry and the folder state of this build, and kept by
  // value. The pointer and the space key share this one callable, so they post the same thing.
  std::function<void()> apply = [sender, action = service_chip_action(entry, sharing)] {
    view::post_ui_action(sender, action);
  };
  chip.on_press(apply);
  return key_focus::make_focusable(std::move(chip), "share:" + entry.service_name, apply, {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
}

// Two conditions decide about the chips: the summary must be inline and the sharing state must be
// given. Without either, the blocked services are still listed with their reasons, but cannot be
// opened from here.
vyx::Element sharing_summary(const texts::PeerSharingTexts& summary, const std::optional<RoleCardSharing>& sharing,
                             const view::Palette& palette, const vyx::Sender<UiAction>& sender) {
  vyx::Element column = vyx::column(vyx::Styles().gap(6)).id("role-sharing");
  // With both lists empty a single sentence replaces the whole summary, so nothing_text, the
  // headings and the hint are skipped.
  if (summary.can_use.empty() && summary.not_shared.empty()) {
    // The levels are chosen below only where the sharing controls follow the
    // card; elsewhere they are in the mesh's Settings.
    return column.child(view::styled_text(summary.is_inline
                                              ? "Nothing on this computer is shared yet. Choose a level for a "
                                                "service below."
                                              : "Nothing on this computer is shared yet. To share a service, set "
                                                "its level in this mesh's Settings.",
                                          400, palette.text_secondary, 10.5f));
  }
  // Reached when at least one list has entries, so this text can stand above the services that are
  // not shared.
  if (summary.nothing_text) column.child(view::styled_text(*summary.nothing_text, 500, palette.text_secondary, 11));
  if (!summary.can_use.empty()) {
    column.child(view::styled_text(summary.can_use_heading, 600, palette.text_secondary, 10.5f));
    for (const auto& [name, detail] : summary.can_use) {
      vyx::Element line = vyx::row(vyx::Styles().items_center().gap(6))
                              .child(view::icon_svg("check", palette.green, 11))
                              .child(view::styled_text(name, 500, palette.text_primary, 11.5f));
      if (detail) line.child(view::styled_text(*detail, 400, palette.text_secondary, 10.5f));
      column.child(std::move(line));
    }
  }
  if (!summary.not_shared.empty()) {
    column.child(view::styled_text(summary.not_shared_heading, 600, palette.text_secondary, 10.5f));
    for (const texts::NotSharedEntry& entry : summary.not_shared) {
      vyx::Element line = vyx::row(vyx::Styles().items_center().gap(6))
                              .child(view::icon_svg("lock", palette.text_tertiary, 11))
                              .child(view::styled_text(entry.service_name, 500, palette.text_secondary, 11.5f))
                              .child(vyx::view(vyx::Styles().grow(1)));
      // The spacer added before it pushes the chip to the far end of the line.
      if (summary.is_inline && sharing) line.child(service_chip(entry, *sharing, palette, sender));
      // The reason goes in a tighter column under its service, so the small gap ties the two
      // together while the column's gap of 6 parts one service from the next.
      column.child(vyx::column(vyx::Styles().gap(2))
                       .child(std::move(line))
                       .child(view::styled_text(entry.reason, 400, palette.text_secondary, 10.5f)));
    }
  }
  if (summary.hint) column.child(view::styled_text(*summary.hint, 400, palette.text_secondary, 10.5f));
  return column;
}

}  // namespace

vyx::Element role_segment(const texts::PeerRoleTexts& role, const vyx::Sender<UiAction>& sender, bool editable,
                          uint8_t index, const std::string& label, const view::Palette& palette) {
  // Index 0 is Member and 1 is Admin. For a member, index 0 gives false == false and is selected,
  // while index 1 gives true == false and is not; for an admin it is the other way round.
  const bool selected = (index == 1) == role.is_admin;
  // An unselected segment keeps a border, only a transparent one, so selection does not change the
  // border's width.
  const vyx::ThemedColor clear(vyx::Color::rgba8(0, 0, 0, 0));
  const vyx::ThemedColor white(vyx::Color::rgb(255, 255, 255));
  vyx::Element segment =
      vyx::row(vyx::Styles()
                   .items_center()
                   .justify_center()
                   .padding(4, 11)
                   .corner_radius(6.5f)
                   .border(1, selected ? palette.blue.scaled_alpha(0.6f) : clear)
                   .background(selected ? palette.blue : clear))
          .role("button")
          .selected(selected)
          .child(view::styled_text(label, selected ? 600 : 500, selected ? white : palette.text_secondary, 12));
  // The disabled segment is named with the card's title as well, for example the title followed by
  // "Admin". It returns before the focus registration, so the keyboard passes it by.
  if (!editable) return segment.label(role.title + ", " + label).disabled(true);
  std::function<void()> choose = [sender, index] {
    // The index itself is the role that the command carries, so the numbers given to the two
    // segments must not be swapped or renumbered.
    view::post_ui_action(sender, workflow::ui_action::Carried{workflow::command::SetJoinedRole{index}});
  };
  segment.label(label).on_press(choose);
  return key_focus::make_focusable(std::move(segment), "segment:" + label, choose, {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
}

// With Files, no folder and a target of Owner, the result is ChooseExportFolder carrying Owner, so
// the wanted level is not lost while the user picks a folder. With a folder it is SetShareLevel
// with Owner and setting 1. Turning Files off needs no folder and goes straight to SetShareLevel.
UiAction service_chip_action(const texts::NotSharedEntry& entry, const RoleCardSharing& sharing) {
  if (entry.setting == kFilesSetting && !sharing.has_export_folder && entry.target_level != AccessLevel::Off) {
    return workflow::ui_action::ChooseExportFolder{entry.target_level};
  }
  return workflow::ui_action::Carried{
      workflow::command::SetShareLevel{static_cast<uint8_t>(entry.target_level), entry.setting}};
}

// Two optionals with similar names meet here: role.sharing holds the texts of the summary and
// decides whether that section appears, while the sharing argument holds the state its chips need.
// The argument alone shows nothing.
vyx::Element role_card(const texts::PeerRoleTexts& role, const std::optional<RoleCardSharing>& sharing,
                       const view::Palette& palette, vyx::Sender<UiAction> sender) {
  vyx::Element card = panel_card(12, palette);
  card.styles().align_self(vyx::Align::Stretch).padding(12).gap(8);
  card.id("role-card").child(role_card_header(role, palette, sender));
  if (role.lookup_text) card.child(view::styled_text(*role.lookup_text, 400, palette.text_secondary, 11));
  if (role.note) {
    vyx::Element warning = view::styled_text(*role.note, 400, palette.red, 11);
    // Gives the warning the width left beside the icon, so a long note wraps there instead of
    // widening the card.
    warning.styles().grow(1).shrink(1).basis(0);
    card.child(vyx::row(vyx::Styles().gap(5).align_items(vyx::Align::Start))
                   .child(vyx::column(vyx::Styles().padding(vyx::EdgeInsets{1, 0, 0, 0}))
                              .child(view::icon_svg("warning", palette.red, 11)))
                   .child(std::move(warning)));
  }
  card.child(view::styled_text("Admins can manage this mesh. Make only your own devices admins.", 400,
                               palette.text_secondary, 10.5f));
  if (role.sharing) {
    // The separator belongs to the summary and is added with it, so a card without one does not
    // end in a stray line.
    card.child(vyx::view(vyx::Styles().height(1).no_shrink().background(palette.separator)));
    card.child(sharing_summary(*role.sharing, sharing, palette, sender));
  }
  return card;
}

}  // namespace corvanta::app::invite_view
