#pragma once
// What an enrollment needs of the platform: starting a planned run of the
// daemon program and asking it for an instance's enrollment status. The
// platform implements both over its daemon-program session.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/app/cli_run.hpp"
#include "core/app/enrollment_status.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/base/expected.hpp"

namespace corvanta::app {

class EnrollmentRunner {
 public:
  virtual ~EnrollmentRunner() = default;
  // Starts `plan` while `permit` is held; a refusal means nothing was started.
  virtual Expected<std::shared_ptr<CliChild>, CliRefusal> run_cli_with_stdin(
      const OperationPermit& permit, const CliRunPlan& plan, const CliCapabilities& planned_with) = 0;
};

class EnrollmentStatusQuery {
 public:
  virtual ~EnrollmentStatusQuery() = default;
  // The instance's enrollment record, or the refusal code of the query.
  virtual Expected<EnrollmentRecoveryResult, uint8_t> query_enrollment_status(std::string_view instance) = 0;
};

}  // namespace corvanta::app
