#pragma once
// Moving a numbered build of the model-derived fields into the published
// projection. The caller holds the projection lock and commits afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

struct ProjectionBuild {
  uint64_t number = 0;
  uint64_t requested_sequence = 0;  // the viewer's request when the build began
  std::vector<MeshRow> meshes;
  std::optional<std::string> selected_mesh;
  uint8_t page = 0;
  std::optional<std::string> model_notice;
  ByInstance<MeshDetail> mesh_details;
  ByInstance<HostingEntry> hosting_entries;
  ByInstance<SettingsEditState> settings_edits;
  std::optional<InviteWizardState> invite_wizard;
  bool require_approval = false;
  std::map<std::string, MeshDesktopRow, std::less<>> desktops;
};

// Takes the next build number; the build lock is held while `fill` runs so
// builds never overlap and their numbers fix their order.
template <typename Fill>
ProjectionBuild numbered_build(WorkflowShared& shared, Fill&& fill);

void publish_projection(WorkflowShared& shared, WorkflowProjection& projection, ProjectionBuild build);

// Builds from the workflow's services and tables.
ProjectionBuild build_projection(WorkflowShared& shared);

// Publishes under the commit rule.
void publish_build(WorkflowShared& shared, ProjectionBuild build);

// Drops drafts of meshes that are gone and marks each row's selected peer.
void refresh_selected_peers(WorkflowProjection& projection);

[[noreturn]] void build_counter_exhausted();

template <typename Fill>
ProjectionBuild numbered_build(WorkflowShared& shared, Fill&& fill) {
  auto builds = shared.builds.lock_ignoring_poison();
  if (builds->counter == UINT64_MAX) build_counter_exhausted();
  ProjectionBuild build;
  build.number = ++builds->counter;
  fill(build);
  return build;
}

}  // namespace corvanta::app::workflow
