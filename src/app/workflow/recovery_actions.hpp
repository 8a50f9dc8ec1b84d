#pragma once
// Guarded recovery of a pending enrollment: the daemon program's recover or
// abandon command, run once for exactly the pending operation the user saw,
// never beside an enrollment or another recovery, and followed by a fresh
// read of the instance's enrollment record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/enrollment_contract.hpp"

namespace corvanta::app::workflow {

struct WorkflowState;
struct WorkflowShared;

inline constexpr std::string_view kRecoveryAlreadyAttempted =
    "This recovery action was already attempted. Refresh recovery status before trying again.";
inline constexpr std::string_view kEnrollmentStillRunning = "Another enrollment or recovery action is still running.";
inline constexpr std::string_view kRecoveryNotStarted =
    "The recovery action was not started. The pending enrollment is retained.";

// `mode` 0 recovers, 2 abandons. Runs on the mesh's action worker for as
// long as the command runs; the text is the notice to show.
std::optional<std::string> recover_membership(WorkflowShared& shared, std::string_view instance,
                                              const OperationId& operation_id, uint8_t mode);

// Puts the instance back among the pending enrollments and shows its outcome
// as unknown. The caller holds the state's lock.
void requeue_pending_enrollment(WorkflowState& state, std::string_view instance, const OperationId& operation_id);

}  // namespace corvanta::app::workflow
