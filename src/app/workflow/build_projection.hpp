#pragma once
// The model-derived part of the window's projection, built as one numbered
// build from the model's own projection.

#include "core/app/app_model.hpp"
#include "core/app/view/projection.hpp"
#include "src/app/workflow/projection_publish.hpp"

namespace corvanta::app::workflow {

// Rows of the model's meshes, in its order. Until peers' desktop offers are
// known, no peer's desktop is offered.
std::vector<MeshRow> mesh_rows(const ModelProjection& model);

ProjectionBuild build_projection(WorkflowShared& shared, const AppModel& model);

}  // namespace corvanta::app::workflow
