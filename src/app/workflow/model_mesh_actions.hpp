#pragma once
// Mesh actions carried out by the application model. Status probes and the
// recovery commands are the status and recovery jobs' own.

#include "core/app/app_model.hpp"
#include "src/app/workflow/mesh_actions.hpp"

namespace corvanta::app::workflow {

class ModelMeshActions : public MeshActionServices {
 public:
  explicit ModelMeshActions(AppModel model) : model_(std::move(model)) {}

  std::optional<OperationToken> current_operation_id(std::string_view mesh_id) override;
  std::optional<std::string> edit_setting(std::string_view mesh_id, SettingEdit edit) override;
  void start(std::string_view mesh_id) override;
  void stop(std::string_view mesh_id) override;
  void save(std::string_view mesh_id) override;
  void apply(std::string_view mesh_id) override;
  std::optional<std::string> reload(std::string_view mesh_id, bool keep_edits) override;

 protected:
  AppModel model_;
};

}  // namespace corvanta::app::workflow
