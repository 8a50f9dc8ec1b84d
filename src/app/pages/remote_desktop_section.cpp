/*
 * Shows how desktop sharing stands for one mesh and offers the consent buttons.
 * section_sharing_status picks the status to show, remote_desktop_section keeps it in a memo over
 * the projection signal, and sharing_panel draws it. A press on a button is sent as a settings
 * message carrying the button's own mesh id and action, and the result comes back through a later
 * projection.
 */
#include "src/app/pages/remote_desktop_section.hpp"

#include <utility>

#include "src/app/pages/settings_message.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::UiAction;
using workflow::WorkflowProjection;

// The command line in monospace; its size follows the detected font so it
// sits level with the text above it.
vyx::Element sharing_command_text(std::string command, const view::Palette& palette) {
  const float size = view::font_class() == 0 ? 10.603f : 11.5f;
  return vyx::text(std::move(command),
                   vyx::Styles().font_family("monospace").font_size(size).font_weight(400).color(palette.text_primary));
}

// Takes label, action and disabled reason straight from the status, so which buttons exist and why
// one is disabled is decided where the status is made.
vyx::Element consent_button_row(const std::vector<texts::ConsentButton>& buttons, const view::Palette& palette,
                                const vyx::Sender<UiAction>& sender) {
  vyx::Element row = vyx::row(vyx::Styles().gap(6));
  for (const texts::ConsentButton& button : buttons) {
    view::ButtonSpec spec;
    spec.action = settings_message(DesktopConsentEdit{button.mesh_id, button.action});
    spec.label = button.label;
    spec.colour = palette.blue;
    spec.disabled_reason = button.disabled_reason;
    spec.size = view::ButtonSize::Small;
    row.child(view::action_button(std::move(spec), sender, false));
  }
  return row;
}

}  // namespace

std::optional<texts::SharingStatus> section_sharing_status(const std::optional<std::string>& mesh_id,
                                                           const std::optional<texts::SharingStatus>& given,
                                                           const std::optional<WorkflowProjection>& projection) {
  if (!projection) return given;
  // With a projection at hand, a missing mesh id or an unlisted mesh gives nothing. Falling back
  // to `given` here would bring back an outdated status.
  if (!mesh_id) return std::nullopt;
  for (const workflow::MeshRow& row : projection->meshes) {
    if (row.instance == *mesh_id) return row.sharing;
  }
  return std::nullopt;
}

vyx::Element sharing_panel(const texts::SharingStatus& status, const view::Palette& palette,
                           vyx::Sender<UiAction> sender) {
  // Starting from zero width and growing lets the column take what the icon leaves; the zero
  // minimum lets long sentences wrap instead of pushing the row wider.
  vyx::Element text = vyx::column(
      vyx::Styles().grow(1).shrink(1).basis(0).min_width(0).align_items(vyx::Align::Start).gap(6));
  text.child(view::styled_paragraph(status.status_text, 400, palette.text_secondary, 11.5f));
  if (status.command) text.child(sharing_command_text(*status.command, palette));
  if (status.outcome_text) {
    text.child(view::styled_paragraph(*status.outcome_text, 400,
                                      status.outcome_is_error ? palette.red : palette.text_secondary, 11.5f));
  }
  // An empty button row would still cost the column one gap of 6.
  if (!status.buttons.empty()) text.child(consent_button_row(status.buttons, palette, sender));
  return vyx::row(vyx::Styles().align_items(vyx::Align::Start).gap(8).padding(9, 12))
      .id("remote-desktop-sharing")
      .child(vyx::column(vyx::Styles().padding(vyx::EdgeInsets{1, 0, 0, 0}))
                 .child(view::icon_svg(status.daemon_is_root ? "warning" : "lock-shield", palette.amber, 12)))
      .child(std::move(text));
}

vyx::Element remote_desktop_section(RemoteDesktopSectionInputs in) {
  // The inputs are copied into the component, so mesh_id and given stay as they were when the
  // section was built; only the projection is followed.
  return vyx::component("RemoteDesktopSection", [in]() -> vyx::RenderFn {
    // Rebuilt only when what it shows changes, so a status poll keeps the
    // buttons' focus and hover.
    auto shown = vyx::create_memo<std::optional<texts::SharingStatus>>(
        [in] {
          return in.projection.with([&](const std::optional<WorkflowProjection>& projection) {
            return section_sharing_status(in.mesh_id, in.given, projection);
          });
        },
        vyx::by_value<std::optional<texts::SharingStatus>>());
    return [in, shown]() -> vyx::Element {
      const std::optional<texts::SharingStatus> status = shown.get();
      // The component stays mounted with an empty column, so a status arriving later can still
      // appear, and the divider goes away together with the panel.
      if (!status) return vyx::column();
      return vyx::column()
          .child(view::styled_box(in.palette))
          .child(sharing_panel(*status, in.palette, in.sender));
    };
  });
}

}  // namespace corvanta::app::pages
