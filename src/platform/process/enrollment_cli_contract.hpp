#pragma once
// The runner's view of the daemon-program contract, taken from the
// enrollment code so that both sides check runs by the same rules.

#include "src/platform/process/cli_runner.hpp"

namespace corvanta::platform {

CliContract enrollment_cli_contract();

}  // namespace corvanta::platform
