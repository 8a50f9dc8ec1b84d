#pragma once
// The enrollment worker: one create, join or owner replacement at a time,
// in the order submitted, through the model's enrollment; everything it
// reports goes into the published projection.

#include <memory>
#include <optional>
#include <string>

#include "core/app/mesh_request.hpp"
#include "src/app/workflow/command_channel.hpp"

namespace corvanta::app::workflow {

struct WorkflowShared;

void enrollment_worker(Receiver<EnrollmentJob> jobs, std::shared_ptr<WorkflowShared> shared);
void enroll_device_job(WorkflowShared& shared, const EnrollmentJob& job);

// A job that ended without an outcome leaves its enrollment's outcome unknown.
void mark_enrollment_interrupted(WorkflowShared& shared);

// The given rendezvous, else the built-in one with an empty password that is sent.
CustomRendezvous default_rendezvous(const std::optional<CustomRendezvous>& given);

}  // namespace corvanta::app::workflow
