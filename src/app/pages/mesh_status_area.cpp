/*
 * Turns one mesh row and the optional projection into a list of finished elements in a fixed
 * order. It reads no signals and keeps no state, so the caller decides when to rebuild. The
 * shorter `mesh_status_area` takes the notice from the row and hands over to the longer one, which
 * does the assembly. Parts with nothing to say are left out rather than pushed as empty elements,
 * so an empty list means there is nothing to show.
 */
#include "src/app/pages/mesh_status_area.hpp"

#include "src/app/pages/main_window_content.hpp"
#include "src/app/pages/membership_panel.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::MeshRow;
using workflow::MeshRowStatus;

constexpr const char* kNoOtherDevicesHint = "No other devices yet. Use Invite to add one.";

vyx::Element status_area_text(std::string text, const view::Palette& palette) {
  return vyx::column(vyx::Styles().padding_horizontal(2))
      .child(view::styled_text(std::move(text), 400, palette.text_secondary, 12.5f));
}

vyx::Element remote_desktop_card(std::string notice, const view::Palette& palette,
                                 vyx::Sender<workflow::UiAction> sender) {
  view::ButtonSpec open;
  open.action = workflow::UiAction{workflow::ui_action::Navigate{kSettingsPage}};
  open.label = "Open Settings";
  open.colour = palette.teal;
  open.size = view::ButtonSize::Small;
  vyx::Element text = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0).gap(4).align_items(
                                      vyx::Align::Start))
                          .child(view::styled_text("Remote Desktop", 600, palette.text_primary, 12.5f))
                          .child(view::styled_paragraph(std::move(notice), 400, palette.text_secondary, 11.5f))
                          .child(vyx::column(vyx::Styles().padding(vyx::EdgeInsets{2, 0, 0, 0}))
                                     .child(view::action_button(std::move(open), std::move(sender), false)));
  // At 0.035 of its alpha the amber is a mere tint over the panel colour, which the outer column
  // paints below and clips to its rounded corners.
  vyx::Element inside = vyx::row(vyx::Styles()
                                     .align_items(vyx::Align::Start)
                                     .gap(8)
                                     .padding(12)
                                     .background(palette.amber.scaled_alpha(0.035f)))
                            .child(vyx::column(vyx::Styles().padding(vyx::EdgeInsets{1, 0, 0, 0}))
                                       .child(view::icon_svg("lock-shield", palette.amber, 12)))
                            .child(std::move(text));
  return vyx::column(
             vyx::Styles().corner_radius(12).clip().background(palette.panel).border(1, palette.panel_border))
      .id("remote-desktop-card")
      .child(std::move(inside));
}

}  // namespace

// Either sign is enough: an unhealthy row that still has an uptime text counts as live, and is not
// told to press Start.
bool mesh_counts_as_live(const MeshRow& row) { return row.healthy || !row.uptime_text.empty(); }

// The order of the tests is the precedence. A failure text is returned as it stands, even when
// empty, so callers must check for an empty string as well as for no value.
std::optional<std::string> mesh_status_line(const MeshRow& row) {
  // The header's "Stopping…" says it all: no line of a start or of a stopped mesh beside it.
  if (row.stopping) return std::nullopt;
  if (row.status == MeshRowStatus::Starting) return "Starting the mesh daemon…";
  if (row.status == MeshRowStatus::Failed) return row.failure;
  // Has to follow the Starting and Failed tests: a starting row that is not yet healthy and has no
  // uptime would otherwise be called stopped.
  if (!mesh_counts_as_live(row)) return "The mesh daemon is stopped. Press Start to reconnect.";
  if (row.status == MeshRowStatus::Incomplete) return "Rendezvous unavailable — some peer statuses are unknown.";
  return std::nullopt;
}

std::vector<vyx::Element> mesh_status_area(const MeshRow& row, const view::Palette& palette,
                                           vyx::Sender<workflow::UiAction> sender,
                                           const std::optional<workflow::WorkflowProjection>& projection) {
  // A row without sharing data has no notice. The text is copied, as the row is const and the card
  // takes its text by value.
  std::optional<std::string> notice = row.sharing ? row.sharing->desktop_notice : std::nullopt;
  return mesh_status_area(row, std::move(notice), palette, std::move(sender), projection);
}

std::vector<vyx::Element> mesh_status_area(const MeshRow& row, std::optional<std::string> desktop_notice,
                                           const view::Palette& palette, vyx::Sender<workflow::UiAction> sender,
                                           const std::optional<workflow::WorkflowProjection>& projection) {
  std::vector<vyx::Element> items;
  if (projection) {
    if (std::optional<vyx::Element> panel = membership_panel(*projection, palette, sender)) {
      items.push_back(std::move(*panel));
    }
  }
  if (std::optional<std::string> line = mesh_status_line(row); line && !line->empty()) {
    items.push_back(status_area_text(std::move(*line), palette));
  }
  // Stopping is tested again because the early return in `mesh_status_line` holds back the line
  // alone, not this output.
  if (row.status == MeshRowStatus::Failed && !row.stopping && !row.failure_detail.empty()) {
    // What the ended daemon printed last: named as such, so that a line such
    // as its "serving …" never reads as the state it is in now.
    items.push_back(vyx::column(vyx::Styles().padding_horizontal(2))
                        .child(view::styled_paragraph("Last output of the daemon:\n" + row.failure_detail, 400,
                                                      palette.text_tertiary, 11.5f)));
  }
  if (desktop_notice) items.push_back(remote_desktop_card(std::move(*desktop_notice), palette, sender));
  // An idle row with NoPeers already got the "stopped" line above, so the hint waits until the
  // mesh is live.
  if (row.status == MeshRowStatus::NoPeers && mesh_counts_as_live(row)) {
    items.push_back(status_area_text(kNoOtherDevicesHint, palette));
  }
  return items;
}

}  // namespace corvanta::app::pages
