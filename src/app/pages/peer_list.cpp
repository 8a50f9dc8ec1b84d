#include "src/app/pages/peer_list.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/page_builders.hpp"
#include "src/app/pages/peer_detail.hpp"
#include "src/app/texts/peer_texts.hpp"
#include "src/app/texts/settings_summary.hpp"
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

// What every row shares: the palette and the sender, held once.
struct PeerListContext {
  view::Palette palette;
  vyx::Sender<UiAction> sender;
};

// The source with the first row of each peer id, rebuilt once per source.
struct PeerListIndex {
  SharedPeerListSource source;
  std::unordered_map<std::string_view, std::size_t> first_of;
};
using SharedPeerListIndex = std::shared_ptr<const PeerListIndex>;

bool shows_peer_rows(const PeerListSource& source) {
  const bool state_shows = source.status == MeshRowStatus::Plain || source.status == MeshRowStatus::Incomplete;
  return state_shows && !source.peers.empty();
}

SharedPeerListIndex peer_list_index(SharedPeerListSource source) {
  auto index = std::make_shared<PeerListIndex>();
  index->source = std::move(source);
  if (index->source) {
    index->first_of.reserve(index->source->peers.size());
    for (std::size_t i = 0; i < index->source->peers.size(); ++i) {
      index->first_of.try_emplace(index->source->peers[i].peer_id, i);
    }
  }
  return index;
}

// The inputs of the row of `key`: its peer, whether the workflow has it
// expanded, and who added it (a listed peer by name, else the id shortened).
// `held` comes back when the inputs equal it, so an unchanged row costs a
// comparison, not a copy.
std::shared_ptr<const PeerBlockInputs> peer_block_inputs(const PeerListIndex& index, const std::string& key,
                                                         const std::shared_ptr<const PeerBlockInputs>& held) {
  static const auto kNoRow = std::make_shared<const PeerBlockInputs>();
  if (!index.source) return kNoRow;
  const auto at = index.first_of.find(key);
  if (at == index.first_of.end()) return kNoRow;
  const PeerListSource& source = *index.source;
  const PeerRow& peer = source.peers[at->second];
  std::optional<std::string> added_by;
  if (!peer.added_by.empty()) {
    const auto adder = index.first_of.find(peer.added_by);
    added_by = adder != index.first_of.end() ? source.peers[adder->second].name
                                             : texts::shorten_middle(peer.added_by, 12, 12);
  }
  const bool expanded = source.expanded_peer && *source.expanded_peer == peer.peer_id;
  if (held && held->row == peer && held->expanded == expanded && held->mesh_id == source.mesh_id &&
      held->own_role == source.own_role && held->added_by == added_by && held->routable == source.routable) {
    return held;
  }
  return std::make_shared<const PeerBlockInputs>(
      PeerBlockInputs{peer, expanded, source.mesh_id, source.own_role, std::move(added_by), source.routable});
}

// A row reads its own inputs through a memo, so a new source renders only the
// rows whose inputs changed. Its expanded flag starts from the workflow's
// choice and starts again from it whenever those inputs change; a click flips
// it at once, before the workflow answers.
vyx::Element peer_block(const std::string& key, vyx::Signal<SharedPeerListIndex> index,
                        std::shared_ptr<const PeerListContext> context) {
  vyx::Element block = vyx::component<std::string>(
      "PeerBlock", key, [index, context](vyx::Signal<std::string> row_key) -> vyx::RenderFn {
        using SharedInputs = std::shared_ptr<const PeerBlockInputs>;
        auto held = std::make_shared<SharedInputs>();
        vyx::Memo<SharedInputs> in = vyx::create_memo<SharedInputs>(
            [index, row_key, held] {
              return *held = index.with([&](const SharedPeerListIndex& shared) {
                return peer_block_inputs(*shared, row_key.get(), *held);
              });
            },
            [](const SharedInputs& a, const SharedInputs& b) { return a == b; });
        vyx::Signal<bool> expanded = vyx::create_signal(in.get_untracked()->expanded, vyx::by_value<bool>());
        vyx::create_effect([in, expanded] {
          const bool from_workflow = in.get()->expanded;
          vyx::untrack([&] { expanded.set(from_workflow); });
        });
        return [in, expanded, context]() -> vyx::Element {
          const SharedInputs shared_in = in.get();
          const PeerBlockInputs& block_in = *shared_in;
          const bool open = expanded.get();
          const view::Palette& palette = context->palette;
          vyx::Styles styles;
          if (open) styles.background(palette.subtle_fill.scaled_alpha(0.625f));
          vyx::Element column =
              vyx::column(std::move(styles)).child(peer_row_line(block_in, open, expanded, palette, context->sender));
          if (open) {
            column.child(peer_detail(block_in.row, block_in.own_role, block_in.added_by, block_in.routable,
                                     block_in.mesh_id, palette, context->sender));
          }
          return column;
        };
      });
  block.key(key);
  return block;
}

}  // namespace

PeerListSource peer_list_source(const workflow::MeshRow& row, bool routable) {
  return PeerListSource{row.instance, row.role_text, row.status, row.peers, row.selected_peer, routable};
}

std::string peer_device_icon(const std::string& device_type) {
  if (device_type == "ios" || device_type == "iphone" || device_type == "phone" || device_type == "android") {
    return "phone";
  }
  if (device_type == "laptop" || device_type == "macos") return "laptop";
  return "display";
}

bool same_peer_list(const PeerListSource& source, const workflow::MeshRow& row, bool routable) {
  return source.routable == routable && source.status == row.status && source.mesh_id == row.instance &&
         source.own_role == row.role_text && source.expanded_peer == row.selected_peer && source.peers == row.peers;
}

bool routable_overlay(const workflow::MeshRow& row) {
  if (!row.settings) return false;
  const std::string* tun = texts::summary_value(*row.settings, "Routable overlay IPs (TUN)");
  return tun && *tun == "On";
}

vyx::Element peer_list(PeerListRead read, const view::Palette& palette, vyx::Sender<workflow::UiAction> sender) {
  auto context = std::make_shared<const PeerListContext>(PeerListContext{palette, std::move(sender)});
  return vyx::component("PeerList", [read = std::move(read), context]() -> vyx::RenderFn {
    // A signal, set by an effect only when the source itself changes: a tick
    // that leaves the source as it was never reaches the rows.
    vyx::Signal<SharedPeerListIndex> index = vyx::create_signal(
        peer_list_index(vyx::untrack([&] { return read(); })),
        vyx::Equality<SharedPeerListIndex>(
            [](const SharedPeerListIndex& a, const SharedPeerListIndex& b) { return a->source == b->source; }));
    vyx::create_effect([read, index] {
      SharedPeerListSource source = read();
      vyx::untrack([&] {
        if (index.get_untracked()->source != source) index.set(peer_list_index(std::move(source)));
      });
    });
    // The card renders again only when the rows to show change, not their content.
    vyx::Memo<std::vector<std::string>> keys = vyx::create_memo<std::vector<std::string>>(
        [index] {
          const SharedPeerListIndex shared = index.get();
          std::vector<std::string> ids;
          if (!shared->source || !shows_peer_rows(*shared->source)) return ids;
          ids.reserve(shared->source->peers.size());
          for (const PeerRow& peer : shared->source->peers) ids.push_back(peer.peer_id);
          return ids;
        },
        vyx::by_value<std::vector<std::string>>());
    return [index, keys, context]() -> vyx::Element {
      const std::vector<std::string> ids = keys.get();
      if (ids.empty()) return vyx::view();
      const view::Palette& palette = context->palette;
      std::vector<vyx::Element> children;
      children.reserve(ids.size() * 2);
      std::unordered_set<std::string_view> seen;
      for (const std::string& id : ids) {
        // A repeated id shows once, as its first row: keys must be unique.
        if (!seen.insert(id).second) continue;
        if (!children.empty()) children.push_back(view::styled_box(palette).key("divider:" + id));
        children.push_back(peer_block(id, index, context));
      }
      return vyx::column(vyx::Styles().corner_radius(12).background(palette.panel).border(1, palette.panel_border))
          .children(std::move(children));
    };
  });
}

}  // namespace corvanta::app::pages
