/*
 * Builds the details shown for one peer: facts in two columns, the desktop's notice, service
 * buttons and role actions. peer_detail puts them together from top to bottom and leaves out a
 * section that does not apply. Among the service and role buttons only Desktop can carry a
 * command; the others are given a fixed reason for being disabled. The peer ID is the one part
 * with state of its own: it measures its box and renders again with the id fitted to that width.
 */
#include "src/app/pages/peer_detail.hpp"

#include <utility>
#include <vector>

#include "src/app/pages/page_builders.hpp"
#include "src/app/texts/peer_texts.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/reconciler/reconciler.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

constexpr const char* kServicesReason = "Opening peer services is not available in this Linux build yet.";
constexpr const char* kMembersReason = "Member management is not available in this Linux build yet.";
// A circular arrow: the notices all ask for something to be renewed.
constexpr const char* kRenewIconBody =
    "<circle cx='12' cy='12' r='9.5'/><path d='M16.2 9.6a4.8 4.8 0 1 0 .6 3.4'/><path d='M16.6 6.6v3.3h-3.3'/>";

struct PeerFact {
  std::string label;
  vyx::Element value;
};

// A fact's label or value sits in a box of the same height on both sides.
vyx::Element peer_fact_box(vyx::Element content) {
  return vyx::column(vyx::Styles().height(15).justify_center().min_width(0)).child(std::move(content));
}

struct PeerIdInputs {
  std::string peer_id;
  view::Palette palette;
  vyx::Sender<UiAction> sender;
  // The sender is left out, so inputs that differ in nothing but the sender count as equal. A new
  // field that affects the rendering must be added here, or a change to it goes unnoticed.
  friend bool operator==(const PeerIdInputs& a, const PeerIdInputs& b) {
    return a.peer_id == b.peer_id && a.palette == b.palette;
  }
};

// The id as the copy button shows it: whole where its fact has room for
// it, else shortened in the middle once, to the width its fact is given,
// so that its tail always shows.
std::string fitted_peer_id(const std::string& peer_id, std::optional<float> width, const view::Palette& palette) {
  // No width is known before the first measurement, so the first render uses the fixed shortening.
  if (!width) return texts::shorten_middle(peer_id, 21, 20);
  // An empty text is built only for its styles. Weight 600 and size 12 must match what
  // peer_id_fact passes to copy_button, or the measured width would not be that of the text shown.
  const vyx::Styles styles = view::styled_text(std::string(), 600, palette.text_secondary, 12).data().styles;
  // A text exactly as wide as its box still fits.
  const auto fits = [&](std::string_view shown) { return vyx::natural_text_width(styles, shown) <= *width; };
  if (fits(peer_id)) return peer_id;
  return texts::shorten_middle_to_fit(peer_id, 21, 20, fits);
}

vyx::Element peer_id_fact(const std::string& peer_id, const view::Palette& palette, const vyx::Sender<UiAction>& sender) {
  return vyx::component<PeerIdInputs>(
      "PeerIdFact", PeerIdInputs{peer_id, palette, sender}, [](vyx::Signal<PeerIdInputs> inputs) -> vyx::RenderFn {
        // Empty until the box has been measured. The render below reads it, so setting it draws
        // the id again.
        vyx::Signal<std::optional<float>> width =
            vyx::create_signal(std::optional<float>(), vyx::by_value<std::optional<float>>());
        vyx::ElementRef box;
        // Measured again for a new id and whenever the window changes size.
        vyx::create_effect([inputs, width, box] {
          // Called only to subscribe the effect; the returned 0 is not used. Without this read a
          // new id would not lead to a new measurement.
          inputs.with([](const PeerIdInputs&) { return 0; });
          // With no current engine context the effect follows the inputs alone.
          if (vyx::EngineContext* ctx = vyx::EngineContext::current()) ctx->display().with([](const auto&) { return 0; });
          box.measure([width](std::optional<vyx::Rect> rect) {
            // The callback can run after the component is gone, so the signal is checked before it
            // is written. A missing rectangle leaves the last width in place.
            if (rect && width.is_alive()) width.set(rect->width);
          });
        });
        return [inputs, width, box]() -> vyx::Element {
          const PeerIdInputs in = inputs.get();
          std::string shown = fitted_peer_id(in.peer_id, width.get(), in.palette);
          // The zero minimum lets the box become narrower than its text, so a long id does not
          // hold up the width that is measured.
          return vyx::column(vyx::Styles().min_width(0))
              .ref(box)
              .child(copy_button(in.peer_id, std::move(shown), "Copy peer ID", 600, 12, in.palette, in.sender));
        };
      });
}

vyx::Element peer_facts(const PeerRow& row, const std::optional<std::string>& added_by, bool routable,
                        const view::Palette& palette, const vyx::Sender<UiAction>& sender) {
  std::vector<PeerFact> facts;
  // Both are needed: an address on a network that is not routable is left out, as is an empty one.
  if (routable && !row.overlay_ip.empty()) {
    facts.push_back({"Address", copy_button(row.overlay_ip, std::nullopt, "Copy overlay IP", 600, 12, palette, sender)});
  }
  facts.push_back({"Peer ID", peer_id_fact(row.peer_id, palette, sender)});
  // An online peer with an empty link text shows "No link". An offline one shows its presence
  // text, even if a link text is still set.
  std::string link = row.online ? (row.link_text.empty() ? std::string("No link") : row.link_text) : row.presence_text;
  facts.push_back({"Link", view::styled_text(std::move(link), 600, link_color(row, palette), 12)});
  if (added_by) facts.push_back({"Added by", view::styled_text(*added_by, 600, palette.text_secondary, 12)});

  // Labels and values are separate columns, so nothing but equal box heights and gaps keeps a pair
  // level. With height 15 and gap 6, the third fact starts at 2 * 21 = 42 on both sides; a change
  // to one column's gap must be made in the other.
  vyx::Element labels = vyx::column(vyx::Styles().min_width(55.5f).gap(6));
  // Growing from a basis of 0 gives the values the width left beside the labels, whatever their
  // own length, which is the room the peer ID is fitted to.
  vyx::Element values = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0).gap(6));
  for (PeerFact& fact : facts) {
    labels.child(peer_fact_box(view::styled_text(fact.label, 500, palette.text_tertiary, 12)));
    values.child(peer_fact_box(std::move(fact.value)));
  }
  return vyx::row(vyx::Styles().gap(12)).child(std::move(labels)).child(std::move(values));
}

vyx::Element desktop_notice(const std::string& notice, const view::Palette& palette) {
  vyx::Element text = view::styled_text(notice, 400, palette.amber, 11.5f);
  const float size = view::corrected_font_size(11.5f, 400, view::font_class());
  // Based on the corrected size and not the nominal one, so the line height follows the font class
  // twice. If the corrected size were 11.5, class 0 would give about 15.18 and the others about
  // 14.
  text.edit().styles.line_height(size * (view::font_class() == 0 ? 1.3204f : 1.2174f));
  return vyx::row(vyx::Styles().items_center().gap(6))
      .id("peer-desktop-reason:" + notice)
      .child(view::body_icon_svg(kRenewIconBody, palette.amber, 13.5f))
      .child(std::move(text));
}

std::string service_icon(const std::string& service) {
  if (service == "Shell") return "terminal";
  if (service == "Files") return "folder";
  if (service == "Ports") return "network";
  // Names are compared exactly, so "shell" in lower case ends here too, with the icon the Desktop
  // button uses.
  return "display";
}

vyx::Element desktop_control(const PeerRow& row, const std::string& mesh_id, const view::Palette& palette,
                             const vyx::Sender<UiAction>& sender) {
  const texts::PeerDesktopState& desktop = row.desktop;
  view::ButtonSpec spec;
  spec.label = "Desktop";
  spec.icon = "display";
  spec.colour = palette.blue;
  spec.size = view::ButtonSize::Mini;
  // Without an action the button is disabled. Availability and the notice are separate, so an
  // available desktop can have a notice as well.
  if (desktop.available) {
    spec.action = UiAction{workflow::ui_action::Carried{workflow::command::OpenDesktop{mesh_id, row.peer_id}}};
  }
  spec.disabled_reason = desktop.notice;
  // Its hint, the notice among them, hangs on the wrapper below.
  spec.reason_hint = false;
  vyx::Element button = view::action_button(std::move(spec), sender, false);
  const std::string id = desktop.available ? "peer-desktop:enabled" : "peer-desktop:disabled";
  // The notice comes before the general hint, so an available desktop with a notice explains the
  // notice on hover.
  std::optional<std::string> hint = desktop.notice;
  if (!hint && desktop.available) hint = "View this device's screen";
  // Unavailable and without a notice there is nothing to say, but the wrapper and its id stay, so
  // the button can be found in either state.
  if (!hint) return vyx::view().id(id).child(std::move(button));
  return vyx::view().id(id).child(
      vyx::with_tooltip(std::move(button), view::hint_row("peer-desktop-help:" + *hint, *hint, palette), vyx::Styles()));
}

vyx::Element service_buttons(const PeerRow& row, const std::string& mesh_id, const view::Palette& palette,
                             const vyx::Sender<UiAction>& sender) {
  vyx::Element services = vyx::row(vyx::Styles().gap(6).flex_wrap());
  // These buttons get no action, only the reason, in the order the row lists the services.
  for (const std::string& service : row.services) {
    view::ButtonSpec spec;
    spec.label = service;
    spec.icon = service_icon(service);
    spec.colour = palette.blue;
    spec.disabled_reason = kServicesReason;
    spec.size = view::ButtonSize::Mini;
    services.child(view::action_button(std::move(spec), sender, false));
  }
  // Placed last. It depends on being allowed, not on being available, so an allowed desktop that
  // cannot be opened now still shows as a disabled button.
  if (row.desktop.allowed) services.child(desktop_control(row, mesh_id, palette, sender));
  return services;
}

vyx::Element role_actions(const PeerRow& row, const std::string& own_role, const view::Palette& palette,
                          const vyx::Sender<UiAction>& sender) {
  vyx::Element actions = vyx::row(vyx::Styles().gap(6));
  // Appends to the row, so the order of the calls below is the order on screen. No action is set,
  // so each button is disabled with the members reason.
  const auto member_button = [&](std::string label, std::optional<std::string> icon, vyx::ThemedColor colour) {
    view::ButtonSpec spec;
    spec.label = std::move(label);
    spec.icon = std::move(icon);
    spec.colour = colour;
    spec.disabled_reason = kMembersReason;
    spec.size = view::ButtonSize::Small;
    actions.child(view::action_button(std::move(spec), sender, false));
  };
  // A Member gets Grant Admin and Remove from Mesh. An Admin gets Remove Admin and Remove from
  // Mesh when the viewer is the Owner, but only Remove from Mesh when the viewer is another Admin.
  if (row.role_text == "Member") member_button("Grant Admin", std::nullopt, palette.blue);
  if (row.role_text == "Admin" && own_role == "Owner") member_button("Remove Admin", std::nullopt, palette.blue);
  member_button("Remove from Mesh", "person-minus", palette.red);
  return actions;
}

}  // namespace

vyx::ThemedColor link_color(const PeerRow& row, const view::Palette& palette) {
  // Tested first, so an offline peer whose link text still says "LAN" is faded and not teal.
  if (!row.online) return palette.text_secondary.scaled_alpha(0.6f);
  if (row.link_text == "LAN") return palette.teal;
  if (row.link_text == "Direct") return palette.green;
  if (row.link_text == "Relayed") return palette.amber;
  // An online peer with an empty or unlisted link text, such as the one shown as "No link", gets
  // the plain secondary colour at full strength.
  return palette.text_secondary;
}

vyx::Element peer_detail(const PeerRow& row, const std::string& own_role, const std::optional<std::string>& added_by,
                         bool routable, const std::string& mesh_id, const view::Palette& palette,
                         vyx::Sender<UiAction> sender) {
  vyx::Element detail = vyx::column(vyx::Styles().padding(vyx::EdgeInsets{2, 12, 12, 56.5f}).gap(10));
  detail.child(peer_facts(row, added_by, routable, palette, sender));
  // Shown whenever there is a notice, even if the desktop is not allowed and so has no button
  // below.
  if (row.desktop.notice) detail.child(desktop_notice(*row.desktop.notice, palette));
  if (!row.services.empty() || row.desktop.allowed) detail.child(service_buttons(row, mesh_id, palette, sender));
  const bool manages = own_role == "Owner" || own_role == "Admin";
  // The peer's role is checked as well as the viewer's: a peer that is the Owner, or has some
  // other role text, gets no role actions at all. role_actions relies on this, since it adds
  // Remove from Mesh without a test of its own.
  if (manages && (row.role_text == "Member" || row.role_text == "Admin")) {
    detail.child(role_actions(row, own_role, palette, sender));
  }
  return detail;
}

}  // namespace corvanta::app::pages
