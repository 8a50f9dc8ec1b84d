/*
 * Lets enrollment code start runs and query status through its own abstract interfaces, without
 * knowing about the session behind them. Each adapter keeps a session and a contract from
 * construction on and passes both along with every call.
 */
#pragma once
// The enrollment's runner and status query over the daemon-program session.

#include <memory>

#include "core/app/enrollment_services.hpp"
#include "src/platform/process/cli_runner.hpp"

namespace corvanta::platform {

class SessionEnrollmentRunner final : public app::EnrollmentRunner {
 public:
  SessionEnrollmentRunner(std::shared_ptr<const CliSession> session, CliContract contract)
      : session_(std::move(session)), contract_(std::move(contract)) {}
  Expected<std::shared_ptr<CliChild>, CliRefusal> run_cli_with_stdin(
      const app::OperationPermit& permit, const CliRunPlan& plan, const CliCapabilities& planned_with) override;

 private:
  // Shared ownership keeps the session alive as long as this adapter, whatever its creator does
  // with its own pointer.
  std::shared_ptr<const CliSession> session_;
  CliContract contract_;
};

class SessionEnrollmentStatusQuery final : public app::EnrollmentStatusQuery {
 public:
  SessionEnrollmentStatusQuery(std::shared_ptr<const CliSession> session, CliContract contract)
      : session_(std::move(session)), contract_(std::move(contract)) {}
  Expected<app::EnrollmentRecoveryResult, uint8_t> query_enrollment_status(std::string_view instance) override;

 private:
  std::shared_ptr<const CliSession> session_;
  // Held by value, so each adapter has a contract of its own.
  CliContract contract_;
};

}  // namespace corvanta::platform
