#pragma once
// Publishing the window's projection: one model snapshot and one copy of the
// workflow's state are taken, the projection is built from them alone and
// compared once with the published one; only a difference moves `sequence`
// and tells the window.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

struct ProjectionBuild {
  uint64_t number = 0;
  uint64_t requested_sequence = 0;  // the viewer's request when the build began
  std::shared_ptr<const ModelSnapshot> snapshot;
  uint64_t state_revision = 0;
  bool stopping = false;
  WorkflowProjection projection;
  std::map<std::string, MeshDesktopRow, std::less<>> desktops;
};

// The model's snapshot as the services give it; an empty one without services.
std::shared_ptr<const ModelSnapshot> current_snapshot(WorkflowShared& shared);

// Takes the inputs at once (settling the state to the snapshot first) and
// builds from them; numbered, so that publishing an older build after a
// newer one changes nothing.
ProjectionBuild build_projection(WorkflowShared& shared);

void publish_build(WorkflowShared& shared, ProjectionBuild build);

// The loop's publication: nothing at all when neither the snapshot, the
// state nor the viewer's request changed since the last; else a build,
// published when it differs.
void publish(WorkflowShared& shared);

// Reads the open invite's session into the state, so the next build shows it.
void read_invite_session(WorkflowShared& shared);

[[noreturn]] void build_counter_exhausted();

}  // namespace corvanta::app::workflow
