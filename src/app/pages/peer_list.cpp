#include "src/app/pages/peer_list.hpp"

#include <algorithm>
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
#include "vyx/components/services.hpp"
#include "vyx/reactive/scope.hpp"
#include "vyx/reconciler/reconciler.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::MeshRowStatus;

// The card lays out and mounts its rows by groups of this many.
constexpr std::size_t kPeerRowsPerGroup = 16;
// A collapsed row's height until one was measured.
constexpr float kCollapsedRowGuess = 42;
// The divider between two rows (view::styled_box).
constexpr float kPeerDividerHeight = 1;
// Groups mounted before the viewport was measured.
constexpr std::size_t kGroupsBeforeMeasure = 2;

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
  // Cut to one line in the list; opened, the row shows the name whole.
  if (!open) name.edit().styles.single_line();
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
  // An open row has nothing left to expand: its hint goes with the click.
  return help_hint(std::move(line), open ? std::string() : std::string("Click to expand."), palette);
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
// The inputs of a key that the source does not list.
const std::shared_ptr<const PeerBlockInputs>& no_peer_block_inputs() {
  static const auto kNoRow = std::make_shared<const PeerBlockInputs>();
  return kNoRow;
}

std::shared_ptr<const PeerBlockInputs> peer_block_inputs(const PeerListIndex& index, const std::string& key,
                                                         const std::shared_ptr<const PeerBlockInputs>& held) {
  if (!index.source) return no_peer_block_inputs();
  const auto at = index.first_of.find(key);
  if (at == index.first_of.end()) return no_peer_block_inputs();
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

using SharedPeerBlockInputs = std::shared_ptr<const PeerBlockInputs>;

// The rows mounted now, each by its inputs' signal, and the index they were
// last given. One pass over them per new source sets only the rows whose
// inputs changed: no row watches the source itself, so a new latency costs
// a comparison per row and one row's render, not a reactive re-check per row.
struct PeerListRows {
  SharedPeerListIndex index;
  std::unordered_map<std::string, vyx::Signal<SharedPeerBlockInputs>> mounted;
};

// The ids of the rows to show, in order (none while the state shows no rows).
using SharedPeerKeys = std::shared_ptr<const std::vector<std::string>>;

bool peer_keys_match(const std::vector<std::string>& keys, const PeerListSource* source) {
  if (!source || !shows_peer_rows(*source)) return keys.empty();
  return std::ranges::equal(keys, source->peers, {}, {}, &PeerRow::peer_id);
}

SharedPeerKeys peer_keys(const PeerListSource* source) {
  auto keys = std::make_shared<std::vector<std::string>>();
  if (!source || !shows_peer_rows(*source)) return keys;
  keys->reserve(source->peers.size());
  for (const PeerRow& peer : source->peers) keys->push_back(peer.peer_id);
  return keys;
}

// True when only some peers' own fields differ: the same ids in the same
// order under the same names (rows show who added them by name), and the same
// mesh, role, overlay and expanded peer. Then a row whose peer is unchanged
// keeps its inputs.
bool only_peer_fields_differ(const PeerListSource& a, const PeerListSource& b) {
  if (a.peers.size() != b.peers.size() || a.mesh_id != b.mesh_id || a.own_role != b.own_role ||
      a.routable != b.routable || a.expanded_peer != b.expanded_peer) {
    return false;
  }
  for (std::size_t i = 0; i < a.peers.size(); ++i) {
    if (a.peers[i].peer_id != b.peers[i].peer_id || a.peers[i].name != b.peers[i].name) return false;
  }
  return true;
}

void set_row_inputs(PeerListRows& rows, const std::string& key, vyx::Signal<SharedPeerBlockInputs> inputs) {
  const SharedPeerBlockInputs held = inputs.get_untracked();
  SharedPeerBlockInputs next = peer_block_inputs(*rows.index, key, held);
  // A row gone from the source is about to be unmounted: leave it as it is.
  if (next != held && next != no_peer_block_inputs()) inputs.set(std::move(next));
}

// Gives the mounted rows their inputs from the new index, `before` being the
// index they were made from.
void give_rows_their_inputs(PeerListRows& rows, const PeerListIndex& before) {
  const PeerListSource* was = before.source.get();
  const PeerListSource* now = rows.index->source.get();
  if (was && now && only_peer_fields_differ(*was, *now)) {
    for (std::size_t i = 0; i < now->peers.size(); ++i) {
      if (was->peers[i] == now->peers[i]) continue;
      const auto at = rows.mounted.find(now->peers[i].peer_id);
      if (at != rows.mounted.end()) set_row_inputs(rows, at->first, at->second);
    }
    return;
  }
  for (auto& [key, inputs] : rows.mounted) set_row_inputs(rows, key, inputs);
}

// Which groups of rows are mounted; the others are spacers of their height.
struct ShownPeerGroups {
  std::size_t first = 0;
  std::size_t last = 0;
  friend bool operator==(const ShownPeerGroups&, const ShownPeerGroups&) = default;
};

// With a viewport, only the groups near it hold rows. Positions come from
// the last layout: each group, spacer or not, is a view of its own.
struct PeerListWindow {
  vyx::ElementRef viewport;
  vyx::ElementRef card;
  std::vector<vyx::ElementRef> groups;
  // A mounted group of full collapsed rows, whose height gives a row's.
  std::optional<std::size_t> sample;
  vyx::Signal<ShownPeerGroups> shown;
  vyx::Signal<float> row_height;
};

std::size_t peer_group_dividers(std::size_t group, std::size_t rows) { return group == 0 ? rows - 1 : rows; }

// The first group whose view ends below `y` (with `from_top`), or the last
// whose view starts above it; rects are in root coordinates, in group order.
std::size_t find_peer_group(const std::vector<vyx::ElementRef>& groups, std::size_t count, float y, bool from_top) {
  vyx::Reconciler* reconciler = vyx::Reconciler::current();
  auto rect = [&](std::size_t g) { return reconciler->rect_of(groups[g].node()).value_or(vyx::Rect{}); };
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const vyx::Rect r = rect(mid);
    const bool before = from_top ? r.y + r.height < y : r.y <= y;
    if (before) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (from_top) return std::min(low, count - 1);
  return low == 0 ? 0 : low - 1;
}

// After the next layout: mounts the groups within half a viewport of it and
// takes the row height from the sample group.
void measure_peer_window(const std::shared_ptr<PeerListWindow>& window) {
  window->card.measure([window](std::optional<vyx::Rect> card) {
    vyx::Reconciler* reconciler = vyx::Reconciler::current();
    if (!card || !reconciler || !window->viewport.mounted()) return;
    const std::optional<vyx::Rect> box = reconciler->rect_of(window->viewport.node());
    std::size_t count = 0;
    while (count < window->groups.size() && window->groups[count].mounted()) ++count;
    if (!box || count == 0) return;
    if (window->sample && *window->sample < count) {
      if (std::optional<vyx::Rect> group = reconciler->rect_of(window->groups[*window->sample].node())) {
        const std::size_t dividers = peer_group_dividers(*window->sample, kPeerRowsPerGroup);
        const float row = (group->height - static_cast<float>(dividers) * kPeerDividerHeight) / kPeerRowsPerGroup;
        if (row > 0) window->row_height.set(row);
      }
    }
    const float reach = box->height / 2;
    window->shown.set(ShownPeerGroups{find_peer_group(window->groups, count, box->y - reach, true),
                                      find_peer_group(window->groups, count, box->y + box->height + reach, false)});
  });
}

// A row holds its inputs in a signal that the list sets. Its expanded flag
// starts from the workflow's choice and starts again from it whenever those
// inputs change; a click flips it at once, before the workflow answers.
// Where a block stands in the card: the first and the last have the card's
// rounded corners, so that an opened one's tint stays inside them.
struct PeerBlockPlace {
  std::string key;
  bool first = false;
  bool last = false;
  friend bool operator==(const PeerBlockPlace&, const PeerBlockPlace&) = default;
};

// Inside the card's 1 px border.
constexpr float kPeerBlockCornerRadius = 11;

vyx::Element peer_block(PeerBlockPlace place, std::shared_ptr<PeerListRows> rows,
                        std::shared_ptr<const PeerListContext> context) {
  const std::string block_key = place.key;
  vyx::Element block = vyx::component<PeerBlockPlace>(
      "PeerBlock", std::move(place), [rows, context](vyx::Signal<PeerBlockPlace> block_place) -> vyx::RenderFn {
        const std::string key = block_place.get_untracked().key;
        vyx::Signal<SharedPeerBlockInputs> in = vyx::create_signal(
            peer_block_inputs(*rows->index, key, nullptr),
            vyx::Equality<SharedPeerBlockInputs>(
                [](const SharedPeerBlockInputs& a, const SharedPeerBlockInputs& b) { return a == b; }));
        rows->mounted.insert_or_assign(key, in);
        vyx::on_cleanup([rows, key, in] {
          const auto at = rows->mounted.find(key);
          if (at != rows->mounted.end() && at->second == in) rows->mounted.erase(at);
        });
        vyx::Signal<bool> expanded = vyx::create_signal(in.get_untracked()->expanded, vyx::by_value<bool>());
        vyx::create_effect([in, expanded] {
          const bool from_workflow = in.get()->expanded;
          vyx::untrack([&] { expanded.set(from_workflow); });
        });
        return [in, expanded, context, block_place]() -> vyx::Element {
          const SharedPeerBlockInputs shared_in = in.get();
          const PeerBlockInputs& block_in = *shared_in;
          const bool open = expanded.get();
          const view::Palette& palette = context->palette;
          vyx::Styles styles;
          if (open) {
            const PeerBlockPlace at = block_place.get();
            const float top = at.first ? kPeerBlockCornerRadius : 0;
            const float bottom = at.last ? kPeerBlockCornerRadius : 0;
            styles.background(palette.subtle_fill.scaled_alpha(0.625f)).corner_radii({top, top, bottom, bottom});
          }
          vyx::Element column =
              vyx::column(std::move(styles)).child(peer_row_line(block_in, open, expanded, palette, context->sender));
          if (open) {
            column.child(peer_detail(block_in.row, block_in.own_role, block_in.added_by, block_in.routable,
                                     block_in.mesh_id, palette, context->sender));
          }
          return column;
        };
      });
  block.key(block_key);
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
  const std::string* tun = texts::summary_value(*row.settings, texts::SettingsRowKey::EnableTun);
  return tun && *tun == "On";
}

vyx::Element peer_list(PeerListRead read, const view::Palette& palette, vyx::Sender<workflow::UiAction> sender,
                       std::optional<vyx::ElementRef> viewport) {
  auto context = std::make_shared<const PeerListContext>(PeerListContext{palette, std::move(sender)});
  return vyx::component("PeerList", [read = std::move(read), context, viewport]() -> vyx::RenderFn {
    // Set by an effect only when the source itself changes: a tick that
    // leaves the source as it was never reaches the rows.
    auto rows = std::make_shared<PeerListRows>();
    rows->index = peer_list_index(vyx::untrack([&] { return read(); }));
    auto expanded_of = [](const PeerListIndex& index) {
      return index.source ? index.source->expanded_peer : std::nullopt;
    };
    // The card renders again only when the rows to show change, not their content.
    vyx::Signal<SharedPeerKeys> keys = vyx::create_signal(
        peer_keys(rows->index->source.get()),
        vyx::Equality<SharedPeerKeys>([](const SharedPeerKeys& a, const SharedPeerKeys& b) { return a == b; }));
    vyx::Signal<std::optional<std::string>> expanded_peer =
        vyx::create_signal(expanded_of(*rows->index), vyx::by_value<std::optional<std::string>>());
    vyx::create_effect([read, keys, expanded_peer, rows, expanded_of] {
      SharedPeerListSource source = read();
      vyx::untrack([&] {
        if (rows->index->source == source) return;
        const SharedPeerListIndex before = std::exchange(rows->index, peer_list_index(std::move(source)));
        if (!peer_keys_match(*keys.get_untracked(), rows->index->source.get())) {
          keys.set(peer_keys(rows->index->source.get()));
        }
        expanded_peer.set(expanded_of(*rows->index));
        give_rows_their_inputs(*rows, *before);
      });
    });

    std::shared_ptr<PeerListWindow> window;
    if (viewport) {
      window = std::make_shared<PeerListWindow>(PeerListWindow{
          *viewport, vyx::ElementRef(), {}, std::nullopt,
          vyx::create_signal(ShownPeerGroups{0, kGroupsBeforeMeasure - 1}, vyx::by_value<ShownPeerGroups>()),
          vyx::create_signal(kCollapsedRowGuess, vyx::by_value<float>())});
      vyx::on_scroll_state(*viewport, [window](float, float) { measure_peer_window(window); });
      // New rows move the groups: place the window again after their layout.
      vyx::create_effect([keys, expanded_peer, window] {
        keys.get();
        expanded_peer.get();
        vyx::untrack([&] { measure_peer_window(window); });
      });
    }
    // The peer that has keyboard focus keeps its row mounted.
    std::optional<key_focus::KeyFocusContext> focus = key_focus::use_key_focus();
    vyx::Memo<std::optional<std::string>> focused_peer = vyx::create_memo<std::optional<std::string>>(
        [focus] {
          if (!focus) return std::optional<std::string>();
          return focus->focused.with([](const key_focus::FocusedKey& key) -> std::optional<std::string> {
            constexpr std::string_view kRowPrefix = "peer:";
            if (!key || !(*key)->starts_with(kRowPrefix)) return std::nullopt;
            return (*key)->substr(kRowPrefix.size());
          });
        },
        vyx::by_value<std::optional<std::string>>());

    return [rows, keys, context, window, expanded_peer, focused_peer]() -> vyx::Element {
      const SharedPeerKeys shown_keys = keys.get();
      if (shown_keys->empty()) return vyx::view();
      // A repeated id shows once, as its first row: keys must be unique.
      std::vector<const std::string*> ids;
      ids.reserve(shown_keys->size());
      std::unordered_set<std::string_view> seen;
      for (const std::string& id : *shown_keys) {
        if (seen.insert(id).second) ids.push_back(&id);
      }
      const std::size_t count = (ids.size() + kPeerRowsPerGroup - 1) / kPeerRowsPerGroup;
      ShownPeerGroups reach{0, count - 1};
      float row_height = 0;
      std::vector<bool> kept(count, false);
      if (window) {
        reach = window->shown.get();
        row_height = window->row_height.get();
        const std::optional<std::string> open = expanded_peer.get();
        const std::optional<std::string> focused = focused_peer.get();
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (*ids[i] == open || *ids[i] == focused) kept[i / kPeerRowsPerGroup] = true;
        }
        if (window->groups.size() < count) window->groups.resize(count);
        window->sample.reset();
      }
      const view::Palette& palette = context->palette;
      // Rows go into groups keyed by their place: a row that changes lays out
      // its group and the card's groups, not every row.
      std::vector<vyx::Element> groups;
      groups.reserve(count);
      for (std::size_t g = 0; g < count; ++g) {
        const std::size_t begin = g * kPeerRowsPerGroup;
        const std::size_t end = std::min(ids.size(), begin + kPeerRowsPerGroup);
        const std::string key = "peer-group:" + std::to_string(g);
        const bool mounted = !window || (g >= reach.first && g <= reach.last) || kept[g];
        if (!mounted) {
          const float height = static_cast<float>(end - begin) * row_height +
                               static_cast<float>(peer_group_dividers(g, end - begin)) * kPeerDividerHeight;
          groups.push_back(vyx::view(vyx::Styles().height(height).no_shrink()).key(key).ref(window->groups[g]));
          continue;
        }
        vyx::Element group = vyx::column().key(key);
        if (window) {
          group.ref(window->groups[g]);
          if (!window->sample && !kept[g] && end - begin == kPeerRowsPerGroup) window->sample = g;
        }
        for (std::size_t i = begin; i < end; ++i) {
          if (i > 0) group.child(view::styled_box(palette).key("divider:" + *ids[i]));
          group.child(peer_block(PeerBlockPlace{*ids[i], i == 0, i + 1 == ids.size()}, rows, context));
        }
        groups.push_back(std::move(group));
      }
      vyx::Element card =
          vyx::column(vyx::Styles().corner_radius(12).background(palette.panel).border(1, palette.panel_border))
              .children(std::move(groups));
      if (window) card.ref(window->card);
      return card;
    };
  });
}

}  // namespace corvanta::app::pages
