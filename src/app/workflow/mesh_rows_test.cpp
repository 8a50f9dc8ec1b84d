#include <gtest/gtest.h>

#include "src/app/workflow/model_services.hpp"

namespace corvanta::app::workflow {
namespace {

MeshProjection mesh_running_with(bool connected, std::optional<std::string> refusal) {
  control::StatusReply status;
  status.connected = connected;
  status.registration_refusal = std::move(refusal);
  MeshProjection mesh;
  mesh.id = "home";
  mesh.run_state.state = MeshRunState::Running{status, {}};
  return mesh;
}

TEST(MeshRows, HealthyOnlyWhenRunningConnectedAndAdmitted) {
  MeshProjection starting;
  starting.id = "home";
  starting.run_state.state = MeshRunState::Connecting{};
  const std::pair<MeshProjection, bool> cases[] = {
      {mesh_running_with(true, std::nullopt), true},
      {mesh_running_with(false, std::nullopt), false},
      {mesh_running_with(true, "name taken"), false},
      {starting, false},
  };
  for (const auto& [mesh, healthy] : cases) {
    ModelProjection model;
    model.meshes.push_back(mesh);
    EXPECT_EQ(mesh_rows(model, {}, {}).at(0).healthy, healthy);
  }
}

TEST(MeshRows, CarryTheWordedRunStateAndANameEvenWithoutAMembership) {
  ModelProjection model;
  MeshProjection mesh = mesh_running_with(true, std::nullopt);
  mesh.display_name = "home";  // the instance id stands in for a missing name
  mesh.status_text = "Connected";
  model.meshes.push_back(mesh);
  const MeshRow row = mesh_rows(model, {}, {}).at(0);
  EXPECT_EQ(row.status_text, "Connected");
  EXPECT_EQ(row.display_name, "My Mesh");
}

}  // namespace
}  // namespace corvanta::app::workflow
