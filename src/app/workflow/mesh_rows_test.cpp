/*
 * Checks how mesh_rows turns a model snapshot into window rows: the healthy flag, the run state's
 * wording and the names a row carries. Each snapshot is built by hand with a single mesh and the
 * other two arguments are left empty, so what a row shows here comes from the snapshot alone.
 */
#include <gtest/gtest.h>

#include "src/app/workflow/projection_build.hpp"

namespace corvanta::app::workflow {
namespace {

MeshSnapshot mesh_running_with(bool connected, std::optional<std::string> refusal) {
  control::StatusReply status;
  status.mesh_id = "m1";
  status.connected = connected;
  status.registration_refusal = std::move(refusal);
  MeshSnapshot mesh;
  mesh.id = "home";
  mesh.run_state.state = MeshRunState::Running{status, {}};
  return mesh;
}

TEST(MeshRows, HealthyOnlyWhenRunningConnectedAndAdmitted) {
  MeshSnapshot starting;
  starting.id = "home";
  starting.run_state.state = MeshRunState::Connecting{};
  // Only the first case may be healthy. The second drops the connection, the third stays connected
  // but carries a refusal, and the last has no status reply at all because the mesh is still
  // connecting.
  const std::pair<MeshSnapshot, bool> cases[] = {
      {mesh_running_with(true, std::nullopt), true},
      {mesh_running_with(false, std::nullopt), false},
      {mesh_running_with(true, "name taken"), false},
      {starting, false},
  };
  for (const auto& [mesh, healthy] : cases) {
    ModelSnapshot snapshot;
    snapshot.meshes.push_back(mesh);
    EXPECT_EQ(mesh_rows(snapshot, {}, {}).at(0).healthy, healthy);
  }
}

TEST(MeshRows, CarryTheWordedRunStateAndANameEvenWithoutAMembership) {
  ModelSnapshot snapshot;
  snapshot.meshes.push_back(mesh_running_with(true, std::nullopt));  // no configured name
  const MeshRow row = mesh_rows(snapshot, {}, {}).at(0);
  EXPECT_EQ(row.name, "home");  // the instance id stands in for a missing name
  EXPECT_EQ(row.status_text, "Connected");
  EXPECT_EQ(row.display_name, "My Mesh");
}

}  // namespace
}  // namespace corvanta::app::workflow
