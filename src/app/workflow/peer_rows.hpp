#pragma once
// The worded peers of one mesh, in the order the model lists them.

#include <optional>
#include <vector>

#include "core/app/model_state.hpp"
#include "core/app/view/projection.hpp"
#include "src/app/texts/peer_texts.hpp"

namespace corvanta::app::workflow {

// A member the daemon did not report reads as an offline peer with the
// member's name, role and adder. `own_role` is this device's role in the mesh.
std::vector<texts::PeerRow> mesh_peer_texts(const MeshSnapshot& mesh, const std::optional<OwnRole>& own_role);

}  // namespace corvanta::app::workflow
