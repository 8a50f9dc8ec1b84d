#pragma once
// Building the window's projection: a pure function of one model snapshot
// and the workflow's state. It reads no file, asks no daemon and takes no
// lock; whoever calls it has taken both inputs at once.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/model_state.hpp"
#include "core/app/view/projection.hpp"
#include "core/base/clock.hpp"
#include "src/app/workflow/viewer_projection.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "src/app/workflow/workflow_state.hpp"

namespace corvanta::app::workflow {

// Everything the window shows but the sequence; `now` counts the open
// invite's seconds down.
WorkflowProjection build_projection(const ModelSnapshot& snapshot, const WorkflowState& state, Clock::Instant now);

// The viewer engine's row of every mesh with a desktop state, answered for
// the viewer's request `requested_sequence`.
std::map<std::string, MeshDesktopRow, std::less<>> build_desktop_rows(const ModelSnapshot& snapshot,
                                                                     const WorkflowState& state,
                                                                     uint64_t requested_sequence);

// The mesh page's details of one mesh of the snapshot, without its recovery
// state; none for a mesh the snapshot does not list.
std::optional<MeshDetail> mesh_detail_of(const ModelSnapshot& snapshot, std::string_view instance);

// Rows of the model's meshes, in its order, each with its peers worded
// (through `memo` when given: unchanged peers are not worded again).
std::vector<MeshRow> mesh_rows(const ModelSnapshot& snapshot, const ByInstance<MeshDetail>& details,
                               const MembershipTable& memberships, PeerTextsMemo* memo = nullptr);

// One word for this device's role; empty without one.
std::string role_word(const std::optional<OwnRole>& role);

// Brings the state up to the snapshot before a build: drafts of meshes that
// are gone go, the model's notice shows on the empty window (a workflow
// notice that replaced it stays when the model's goes away), and a finished
// start-up turns ready unless exit has begun. True when anything changed.
bool settle_state(WorkflowState& state, const ModelSnapshot& snapshot, bool stopping);

}  // namespace corvanta::app::workflow
