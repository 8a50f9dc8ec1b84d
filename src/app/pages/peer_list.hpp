#pragma once
// The card of the mesh page that lists the mesh's other devices, one row per
// peer; a click expands a row in place with the peer's detail below it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/mesh_row.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

// What of a mesh row the list shows: a new status or uptime of the mesh
// leaves it equal, so the list is not rebuilt for them.
struct PeerListSource {
  std::string mesh_id;
  std::string own_role;
  workflow::MeshRowStatus status = workflow::MeshRowStatus::NoPeers;
  SharedList<workflow::PeerRow> peers;
  std::optional<std::string> expanded_peer;
  bool routable = false;  // the mesh routes overlay addresses: peers' addresses are shown
  friend bool operator==(const PeerListSource&, const PeerListSource&) = default;
};

PeerListSource peer_list_source(const workflow::MeshRow& row, bool routable);
// Whether `source` is what peer_list_source would make of the row, without a copy.
bool same_peer_list(const PeerListSource& source, const workflow::MeshRow& row, bool routable);

// The kit icon of a device type, compared exactly: "phone", "laptop" or "display".
std::string peer_device_icon(const std::string& device_type);

// Whether the mesh routes overlay addresses through its TUN device, as its
// settings summary says.
bool routable_overlay(const workflow::MeshRow& row);

using SharedPeerListSource = std::shared_ptr<const PeerListSource>;
// A tracked read of the current source (none without a mesh).
using PeerListRead = std::function<SharedPeerListSource()>;

// An empty element unless the mesh has peers to show (also while the
// rendezvous is unreachable). Each row is a component keyed by its peer id
// whose inputs (its peer, its expanded flag, who added it) compare by value:
// a new source re-renders only the rows whose inputs changed, and the card
// only when the set or order of peers changes. Inside a scroll area given as
// `viewport`, only the rows within half a viewport of it are mounted (and
// the expanded row and the row with keyboard focus); the others are spacers
// of their height.
vyx::Element peer_list(PeerListRead read, const view::Palette& palette, vyx::Sender<workflow::UiAction> sender,
                       std::optional<vyx::ElementRef> viewport = std::nullopt);

}  // namespace corvanta::app::pages
