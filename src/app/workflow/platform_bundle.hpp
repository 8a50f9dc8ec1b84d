#pragma once
// What the platform hands the workflow at start-up: the model, the quit gate,
// the join log, the daemon program's capabilities and runners, and the
// source of operation ids.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app/app_model.hpp"
#include "core/app/cli_run.hpp"
#include "core/app/enrollment_contract.hpp"
#include "core/app/enrollment_services.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/base/clock.hpp"

namespace corvanta::app::workflow {

inline constexpr uint64_t kJoinLogLimit = 524288;

// 16 random bytes, or the text the user sees when none can be had.
using OperationIdSource = std::function<std::expected<OperationId, std::string>()>;

struct PlatformBundle {
  AppModel model;
  std::shared_ptr<ExitPreparation> exit_preparation;
  std::filesystem::path data_root;  // ~/.corvanta
  std::filesystem::path join_log;   // <state>/join.log
  uint64_t join_log_limit = kJoinLogLimit;
  CliCapabilities capabilities;
  OperationIdSource operation_id;
  std::shared_ptr<EnrollmentRunner> enrollment_runner;
  std::shared_ptr<EnrollmentStatusQuery> enrollment_status;
  Clock* clock = &SystemClock::instance();
};

}  // namespace corvanta::app::workflow
