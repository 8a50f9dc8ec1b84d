/*
 * Drives mesh actions and projection builds against a real application model loaded from a written
 * configuration. An action changes the model's draft through run_mesh_action, then
 * build_projection and publish_build carry the model into the shared projection, which the tests
 * copy and inspect. Projection tests must set the shared services first and must publish again
 * after an edit to see it.
 */
#include "src/app/workflow/model_mesh_actions.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/workflow_test_support.hpp"

#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_test_support.hpp"
#include "src/app/workflow/model_services.hpp"
#include "src/app/workflow/projection_publish.hpp"

namespace corvanta::app::workflow {
namespace {

using testing::ModelOnlyActions;

// Fixture with one configured mesh, instance "home" with mesh id "m1", and the shared workflow
// state that both the actions and the projection builds work on.
class ModelMeshActionsTest : public app::testing::SettingsTest {
 protected:
  void SetUp() override {
    // The configuration has to be on disk before load reads it.
    write_config(app::testing::peer_block("home", "m1", "secret"));
    load();
  }
  // Runs one action synchronously on the test's thread, without a worker or its counters, so its
  // effects can be checked as soon as this returns.
  void run(MeshActionKind kind, OperationToken token) {
    ModelOnlyActions services(model);
    run_mesh_action(shared, services, MeshAction{"home", std::move(kind), token});
  }

  // Members are initialised in declaration order, and shared is built from the channel's sender
  // and the clock, so both must stay above it.
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  WorkflowShared shared{channel.first, clock, "/home/u", true};
};

TEST_F(ModelMeshActionsTest, EditsReachTheModelDraftOnlyForTheCurrentOperation) {
  const auto token = app::current_operation_id(model, "home");
  ASSERT_TRUE(token);
  run(mesh_action::EditSetting{setting_edit::DisplayName{"desk"}}, *token);
  EXPECT_EQ(mesh_record(model, "home")->draft.display_name, "desk");

  // A serial one above the current one names another operation, so the edit must be dropped and
  // the draft must still read "desk" from the edit before.
  run(mesh_action::EditSetting{setting_edit::DisplayName{"stale"}}, {token->serial + 1, token->generation});
  EXPECT_EQ(mesh_record(model, "home")->draft.display_name, "desk");

  // The token is current here, so the value itself is what gets refused: an MTU of 1 is out of
  // range, and the refusal must appear as the shared notice.
  run(mesh_action::EditSetting{setting_edit::Mtu{1}}, *token);
  EXPECT_EQ(shared.state.lock()->notice, std::string(kSettingOutOfRange));
}

}  // namespace
}  // namespace corvanta::app::workflow

namespace corvanta::app::workflow {
namespace {

TEST_F(ModelMeshActionsTest, BuildsCarryTheModelsMeshesAndSelection) {
  shared.services = std::make_shared<ModelWorkflowServices>(model, DaemonHooks{});
  publish_build(shared, build_projection(shared));
  const WorkflowProjection published = shared.projection.copy();
  ASSERT_EQ(published.meshes.size(), 1u);
  EXPECT_EQ(published.meshes[0].instance, "home");
  EXPECT_EQ(published.page, model.published_snapshot().selected_page);
  // The projection leaves the selection absent where the model may hold an empty id, so an absent
  // value is compared as an empty string.
  EXPECT_EQ(published.selected_mesh.value_or(""), model.published_snapshot().selected_mesh_id);
  EXPECT_EQ(published.meshes[0].status, MeshRowStatus::NoPeers);  // stopped, nobody listed
  ASSERT_TRUE(published.mesh_details.contains("home"));
  EXPECT_EQ(published.mesh_details.at("home").operation_id, *app::current_operation_id(model, "home"));
  EXPECT_FALSE(published.mesh_details.at("home").operation_running);
}

TEST_F(ModelMeshActionsTest, SettingsEditsFollowTheModelsDraft) {
  shared.services = std::make_shared<ModelWorkflowServices>(model, DaemonHooks{});
  const auto token = app::current_operation_id(model, "home");
  // The edit is not saved, so the projection must show the draft itself, flag it as changed and
  // carry the token that a further edit needs.
  run(mesh_action::EditSetting{setting_edit::DisplayName{"desk"}}, *token);
  publish_build(shared, build_projection(shared));
  const WorkflowProjection published = shared.projection.copy();
  const SettingsEditState& edit = published.settings_edits.at("home");
  EXPECT_EQ(edit.draft.display_name, "desk");
  EXPECT_TRUE(edit.has_changes);
  EXPECT_EQ(edit.token, *token);
  EXPECT_EQ(published.meshes[0].device_name, "desk");
}

}  // namespace
}  // namespace corvanta::app::workflow

namespace corvanta::app::workflow {
namespace {

// A mesh is titled by its configured name, never by its instance id.
TEST_F(ModelMeshActionsTest, RowsTitleTheMeshByItsConfiguredNameAndWordItsRunState) {
  shared.services = std::make_shared<ModelWorkflowServices>(model, DaemonHooks{});
  publish_build(shared, build_projection(shared));
  MeshRow row = shared.projection.copy().meshes.at(0);
  EXPECT_EQ(row.display_name, "My Mesh");
  EXPECT_EQ(row.status_text, "Stopped");
  EXPECT_FALSE(row.healthy);

  // The services were created before this edit and still see it, so the second build must pick up
  // the new name without being given a new model.
  run(mesh_action::EditSetting{setting_edit::MeshName{"Lab"}}, *app::current_operation_id(model, "home"));
  publish_build(shared, build_projection(shared));
  EXPECT_EQ(shared.projection.copy().meshes.at(0).display_name, "Lab");
}

}  // namespace
}  // namespace corvanta::app::workflow
