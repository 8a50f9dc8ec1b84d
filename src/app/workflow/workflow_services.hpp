#pragma once
// What the workflow's loop and jobs ask of the application model and the
// daemon. The application passes the model's operations; tests a fake.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/enrollment_status.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "src/app/workflow/viewer_projection.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

// The model-derived fields of one projection build.
struct ModelBuild {
  std::vector<MeshRow> meshes;
  std::optional<std::string> selected_mesh;
  uint8_t page = 0;
  std::optional<std::string> model_notice;
  ByInstance<MeshDetail> mesh_details;
  ByInstance<SettingsEditState> settings_edits;
  bool require_approval = false;
};

// One refresh of a mesh inside its control cycle: the desktop state the
// model's refresh step left, and the last status object the cycle read.
struct RefreshRun {
  std::optional<MeshDesktopState> desktop_state;
  std::optional<json::Value> last_status;
};

class WorkflowServices {
 public:
  virtual ~WorkflowServices() = default;

  // Start-up: reads config.toml and the meshes' state; starts nothing.
  virtual void load_model() = 0;
  virtual void load_mesh_config() = 0;
  virtual std::vector<std::string> list_meshes() = 0;
  virtual bool mesh_attach_pending(std::string_view mesh_id) = 0;
  virtual bool mesh_is_busy(std::string_view mesh_id) = 0;
  virtual std::optional<OperationToken> current_operation_id(std::string_view mesh_id) = 0;
  virtual void select_mesh(uint8_t page, std::optional<std::string_view> mesh_id) = 0;
  // The model asks for the add-device wizard.
  virtual bool invite_requested() = 0;
  virtual ModelBuild build() = 0;
  virtual std::optional<MeshDesktopState> mesh_desktop_state(std::string_view mesh_id) = 0;

  // The instance's enrollment record, or the error code of the read.
  virtual std::expected<EnrollmentRecoveryResult, uint8_t> enrollment_status(std::string_view instance) = 0;
  // None when the control cycle itself failed.
  virtual std::optional<RefreshRun> refresh_mesh(std::string_view mesh_id) = 0;
  virtual std::expected<json::Value, std::string> probe_status(std::string_view mesh_id) = 0;
  // Quits the model: no new long operation starts. Idempotent.
  virtual void begin_quit() = 0;
  // Stops or releases every mesh's daemon within the deadline.
  virtual void shutdown_meshes(Clock::Instant deadline) = 0;
};

}  // namespace corvanta::app::workflow
