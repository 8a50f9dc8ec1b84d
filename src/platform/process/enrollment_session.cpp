/*
 * Forwards the enrollment's calls to the session functions of the runner, adding the stored
 * session and contract, and turns raw status output into a typed result.
 */
#include "src/platform/process/enrollment_session.hpp"

namespace corvanta::platform {

Expected<std::shared_ptr<CliChild>, CliRefusal> SessionEnrollmentRunner::run_cli_with_stdin(
    const app::OperationPermit& permit, const CliRunPlan& plan, const CliCapabilities& planned_with) {
  // The qualifier is needed: the bare name would find this method and not the free function.
  return platform::run_cli_with_stdin(*session_, permit, plan, planned_with, contract_);
}

Expected<app::EnrollmentRecoveryResult, uint8_t> SessionEnrollmentStatusQuery::query_enrollment_status(
    std::string_view instance) {
  auto output = platform::query_enrollment_status(*session_, instance, contract_);
  if (!output) return std::unexpected(output.error());
  auto status = app::parse_enrollment_status(*output, instance);
  if (!status) return std::unexpected(static_cast<uint8_t>(status.error()));
  return std::move(*status);
}

}  // namespace corvanta::platform
