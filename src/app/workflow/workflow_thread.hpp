#pragma once
// Starting the workflow thread over the application model, with the jobs
// that exist so far.

#include <filesystem>
#include <memory>

#include "core/app/app_model.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_loop.hpp"

namespace corvanta::app::workflow {

struct WorkflowStart {
  AppModel model;
  std::filesystem::path home;
  Clock& clock;
  bool guarded_recovery = false;
  std::shared_ptr<MeshActionServices> mesh_services;
};

WorkflowHandle start_workflow_thread(WorkflowStart start);

// Loads the configured meshes (it creates none) and marks start-up done.
void startup_job(WorkflowShared& shared, AppModel& model);

// Quits the model and stops its meshes within the exit deadline.
void shutdown_job(WorkflowShared& shared, AppModel& model);

}  // namespace corvanta::app::workflow
