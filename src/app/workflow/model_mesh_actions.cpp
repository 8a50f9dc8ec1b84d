/*
 * Carries out mesh actions by handing each call, together with the held model, to the application
 * model's free functions. It keeps no state of its own beyond the model. An edit or a reload
 * passes its optional text back to the caller, while start, stop, save and apply return nothing.
 */
#include "src/app/workflow/model_mesh_actions.hpp"

#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_apply.hpp"
#include "core/app/settings/settings_reload.hpp"
#include "core/app/settings/settings_save.hpp"

namespace corvanta::app::workflow {

std::optional<OperationToken> ModelMeshActions::current_operation_id(std::string_view mesh_id) {
  // The app:: qualifier is needed: inside this class the bare name finds the member function,
  // which hides the free one.
  return app::current_operation_id(model_, mesh_id);
}

std::optional<std::string> ModelMeshActions::edit_setting(std::string_view mesh_id, SettingEdit edit) {
  return apply_setting_change(model_, std::move(edit), mesh_id);
}

void ModelMeshActions::start(std::string_view mesh_id) { start_mesh(model_, mesh_id); }

void ModelMeshActions::stop(std::string_view mesh_id) { stop_mesh(model_, mesh_id); }

void ModelMeshActions::save(std::string_view mesh_id) { save_settings(model_, mesh_id); }

// The model shows an apply's failure on the mesh itself.
void ModelMeshActions::apply(std::string_view mesh_id) { (void)apply_settings(model_, mesh_id); }

std::optional<std::string> ModelMeshActions::reload(std::string_view mesh_id, bool keep_edits) {
  return reload_settings(model_, mesh_id, keep_edits);
}

}  // namespace corvanta::app::workflow
