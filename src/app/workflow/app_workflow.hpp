#pragma once
// Starting the workflow for the application: the platform's bundle in, the
// handle out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app/app_model.hpp"
#include "core/app/cli_run.hpp"
#include "core/app/enrollment_contract.hpp"
#include "core/app/enrollment_services.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/base/expected.hpp"
#include "core/update/uninstall_platform.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {

inline constexpr uint64_t kJoinLogLimit = 524288;

struct WorkflowBundle {
  AppModel model;
  std::shared_ptr<ExitPreparation> exit_preparation;
  std::filesystem::path join_log;
  uint64_t join_log_limit = kJoinLogLimit;
  CliCapabilities capabilities;
  std::function<Expected<OperationId, std::string>()> operation_ids;
  std::shared_ptr<EnrollmentRunner> runner;
  std::shared_ptr<EnrollmentStatusQuery> status_query;
  // One refresh of a mesh inside its control cycle, and a status probe.
  std::function<std::optional<RefreshRun>(std::string_view mesh_id)> refresh_mesh;
  std::function<Expected<json::Value, std::string>(std::string_view mesh_id)> probe_status;
  std::shared_ptr<update::UninstallPlatform> uninstall_platform;
  // The status probe's consent request; without it no consent is ever sent.
  SendConsent send_consent;
};

WorkflowHandle start_app_workflow(WorkflowBundle bundle);

}  // namespace corvanta::app::workflow
