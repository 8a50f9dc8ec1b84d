#pragma once
// Values the enrollment tests share: a daemon program that offers every
// enrollment feature, and an operation id whose bytes count up.

#include <cstdint>

#include "core/app/cli_run.hpp"
#include "core/app/enrollment_contract.hpp"

namespace corvanta::app::testing {

inline CliCapabilities full_cli_capabilities() {
  return {.contract_version = 1, .recovery_result_version = 1, .guarded_recovery = true, .password_stdin = true,
          .invite_stdin = true, .record_versions = {1}};
}

inline OperationId counting_operation_id() {
  OperationId id{};
  for (uint8_t i = 0; i < 16; ++i) id[i] = i;
  return id;
}

}  // namespace corvanta::app::testing
