#include "src/app/pages/peer_list.hpp"

#include <string_view>
#include <unordered_map>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/page_builders.hpp"
#include "src/app/pages/peer_detail.hpp"
#include "src/app/texts/peer_texts.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::MeshRowStatus;

constexpr std::string_view kChevronDown = "M1 1l3.25 3.25L7.5 1";
constexpr std::string_view kChevronRight = "M1 1l3.25 3.25L1 7.5";

// Everything one row draws: equal inputs leave the row as it is.
struct PeerBlockInputs {
  PeerRow row;
  bool expanded = false;
  std::string mesh_id;
  std::string own_role;
  std::optional<std::string> added_by;
  bool routable = false;
  friend bool operator==(const PeerBlockInputs&, const PeerBlockInputs&) = default;
};

std::string peer_device_icon(const std::string& device_type) {
  if (device_type == "ios" || device_type == "iphone" || device_type == "phone" || device_type == "android") {
    return "phone";
  }
  if (device_type == "laptop" || device_type == "macos") return "laptop";
  return "display";
}

vyx::Element peer_chevron(bool open, vyx::ThemedColor colour) {
  const float width = open ? 8.5f : 5.5f;
  const float height = open ? 5.5f : 8.5f;
  vyx::Element icon = vyx::svg(
      [open, colour, width, height](bool dark) {
        return view::path_icon_svg_document(open ? kChevronDown : kChevronRight, colour, width, height, 1.6f, dark);
      },
      vyx::Styles().size(width, height).no_shrink());
  return vyx::column(vyx::Styles().width(9).no_shrink().items_center().justify_center()).child(std::move(icon));
}

vyx::Element peer_row_line(const PeerBlockInputs& in, bool open, vyx::Signal<bool> expanded,
                           const view::Palette& palette, const vyx::Sender<UiAction>& sender) {
  const PeerRow& peer = in.row;
  const bool online = peer.online;
  vyx::Element tile =
      vyx::view(vyx::Styles()
                    .size(26, 26)
                    .corner_radius(7)
                    .no_shrink()
                    .items_center()
                    .justify_center()
                    .background(online ? palette.blue.scaled_alpha(0.13f) : palette.subtle_fill.scaled_alpha(0.625f)))
          .child(view::icon_svg(peer_device_icon(peer.device_type), online ? palette.blue : palette.text_secondary, 15));
  vyx::Element name =
      view::styled_text(peer.name, open ? 700 : 600, online ? palette.text_primary : palette.text_secondary, 13);
  name.edit().styles.single_line();
  vyx::Element latency = view::styled_text(peer.latency_text, 500, palette.text_secondary, 12);
  latency.edit().styles.text_align(3);

  view::Activation toggle = view::peer_row_activation(sender, expanded, in.mesh_id, peer.peer_id);
  vyx::Element line =
      vyx::row(vyx::Styles()
                   .items_center()
                   .gap(10)
                   .padding(vyx::EdgeInsets{8, 12, 8, 12.5f})
                   .opacity(online ? 1.0f : 0.55f))
          .id("peer:" + peer.peer_id)
          .role("button")
          .label(peer.name + ", " + peer.presence_text + ". Show device details")
          .expanded(open)
          .on_press(toggle)
          .child(peer_chevron(open, palette.text_tertiary))
          .child(std::move(tile))
          .child(vyx::column(vyx::Styles().min_width(0).shrink(1)).child(std::move(name)))
          .child(view::role_badge(peer.role_text, false, palette))
          .child(vyx::view(vyx::Styles().grow(1).shrink(1).basis(0).min_width(6)))
          .child(vyx::view(
              vyx::Styles().size(7, 7).corner_radius(9999).no_shrink().background(link_color(peer, palette))))
          .child(vyx::column(vyx::Styles().min_width(48).no_shrink().align_items(vyx::Align::End))
                     .child(std::move(latency)));
  line = key_focus::make_focusable(std::move(line), "peer:" + peer.peer_id, toggle, {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
  return help_hint(std::move(line), "Click to expand.", palette);
}

// The row's own expanded flag starts from the workflow's choice and is
// started again from it whenever the row's inputs change; a click flips it
// at once, before the workflow answers.
vyx::Element peer_block(PeerBlockInputs inputs, const view::Palette& palette, const vyx::Sender<UiAction>& sender) {
  std::string key = inputs.row.peer_id;
  vyx::Element block = vyx::component<PeerBlockInputs>(
      "PeerBlock", std::move(inputs), [palette, sender](vyx::Signal<PeerBlockInputs> in) -> vyx::RenderFn {
        vyx::Signal<bool> expanded = vyx::create_signal(in.get_untracked().expanded, vyx::by_value<bool>());
        vyx::create_effect([in, expanded] {
          const bool from_workflow = in.get().expanded;
          vyx::untrack([&] { expanded.set(from_workflow); });
        });
        return [in, expanded, palette, sender]() -> vyx::Element {
          const PeerBlockInputs block_in = in.get();
          const bool open = expanded.get();
          vyx::Styles styles;
          if (open) styles.background(palette.subtle_fill.scaled_alpha(0.625f));
          vyx::Element column = vyx::column(std::move(styles)).child(peer_row_line(block_in, open, expanded, palette, sender));
          if (open) {
            column.child(peer_detail(block_in.row, block_in.own_role, block_in.added_by, block_in.routable,
                                     block_in.mesh_id, palette, sender));
          }
          return column;
        };
      });
  block.key(std::move(key));
  return block;
}

}  // namespace

PeerListSource peer_list_source(const workflow::MeshRow& row, bool routable) {
  return PeerListSource{row.instance, row.role_text, row.status, row.peers, row.selected_peer, routable};
}

bool same_peer_list(const PeerListSource& source, const workflow::MeshRow& row, bool routable) {
  return source.routable == routable && source.status == row.status && source.mesh_id == row.instance &&
         source.own_role == row.role_text && source.expanded_peer == row.selected_peer && source.peers == row.peers;
}

bool routable_overlay(const workflow::MeshRow& row, const std::optional<workflow::WorkflowProjection>& projection) {
  if (!projection) return false;
  const auto edit = projection->settings_edits.find(row.instance);
  return edit != projection->settings_edits.end() && edit->second.draft.enable_tun;
}

vyx::Element peer_list(const PeerListSource& source, const view::Palette& palette,
                       vyx::Sender<workflow::UiAction> sender) {
  const bool shown = source.status == MeshRowStatus::Plain || source.status == MeshRowStatus::Incomplete;
  if (!shown || source.peers.empty()) return vyx::view();
  // First of an id wins, as a scan in list order would find it.
  std::unordered_map<std::string_view, const PeerRow*> by_id;
  by_id.reserve(source.peers.size());
  for (const PeerRow& peer : source.peers) by_id.try_emplace(peer.peer_id, &peer);

  vyx::Element card = vyx::column(
      vyx::Styles().corner_radius(12).background(palette.panel).border(1, palette.panel_border));
  std::vector<vyx::Element> children;
  children.reserve(source.peers.size() * 2);
  for (const PeerRow& peer : source.peers) {
    if (!children.empty()) children.push_back(view::styled_box(palette).key("divider:" + peer.peer_id));
    // Who added the peer: a listed peer by name, else its id shortened.
    std::optional<std::string> added_by;
    if (!peer.added_by.empty()) {
      const auto adder = by_id.find(peer.added_by);
      added_by = adder != by_id.end() ? adder->second->name : texts::shorten_middle(peer.added_by, 12, 12);
    }
    const bool expanded = source.expanded_peer && *source.expanded_peer == peer.peer_id;
    children.push_back(peer_block(PeerBlockInputs{peer, expanded, source.mesh_id, source.own_role,
                                                  std::move(added_by), source.routable},
                                  palette, sender));
  }
  card.children(std::move(children));
  return card;
}

}  // namespace corvanta::app::pages
