#pragma once
// Test helpers of the workflow.

#include "src/app/workflow/model_mesh_actions.hpp"

namespace corvanta::app::workflow::testing {

// The model's mesh actions without the status and recovery jobs, which tests
// of the model side do not reach.
class ModelOnlyActions final : public ModelMeshActions {
 public:
  using ModelMeshActions::ModelMeshActions;
  bool uninstall_refuses_mesh_actions() override { return false; }
  void probe_status(std::string_view) override {}
  std::optional<std::string> recover(std::string_view, const OperationId&, uint8_t) override { return std::nullopt; }
};

}  // namespace corvanta::app::workflow::testing
