#pragma once
// Starting the workflow thread over its services.

#include <filesystem>
#include <memory>

#include "core/app/app_model.hpp"
#include "core/update/uninstall_platform.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_loop.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {

struct WorkflowStart {
  AppModel model;
  std::filesystem::path home;
  Clock& clock;
  bool guarded_recovery = false;
  std::shared_ptr<MeshActionServices> mesh_services;
  std::shared_ptr<WorkflowServices> services;
  // Closes the model's quit gate when exit begins.
  std::function<void()> enter_quit_gate;
  // Given true by the platform: a refresh reads the status its cycle saw.
  bool start_option = true;
  // The uninstaller's platform; without one no uninstall ever starts.
  std::shared_ptr<update::UninstallPlatform> uninstall_platform;
  // Sends a desktop consent request; without it a consent command sends nothing.
  SendConsent send_consent;
};

WorkflowHandle start_workflow_thread(WorkflowStart start);

}  // namespace corvanta::app::workflow
