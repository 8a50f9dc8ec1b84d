/*
 * Fills the runner's table of callbacks with the enrollment code's functions, narrowing their
 * typed errors to plain byte codes so the runner needs none of the enrollment's error types.
 */
#include "src/platform/process/enrollment_cli_contract.hpp"

#include "core/app/enrollment_contract.hpp"
#include "core/app/enrollment_status.hpp"

namespace corvanta::platform {

CliContract enrollment_cli_contract() {
  CliContract contract;
  contract.capabilities_command = app::capabilities_command();
  contract.parse_capabilities = [](int32_t exit_code,
                                   std::string_view output) -> Expected<CliCapabilities, uint8_t> {
    // Any non-zero exit code, including a negative one, is passed on simply as a failed run.
    auto caps = app::parse_cli_capabilities(exit_code != 0, output);
    if (!caps) return std::unexpected(static_cast<uint8_t>(caps.error()));
    return std::move(*caps);
  };
  contract.validate_plan = [](const CliRunPlan& plan, const CliCapabilities& caps) -> uint8_t {
    auto checked = app::validate_cli_plan(plan, caps);
    // Here 0 means the plan is accepted, so an error whose value is 0 would pass as acceptance.
    return checked ? 0 : static_cast<uint8_t>(checked.error());
  };
  contract.enrollment_status_command =
      [](std::string_view instance) -> Expected<std::vector<std::string>, uint8_t> {
    auto args = app::enrollment_status_command(instance);
    if (!args) return std::unexpected(static_cast<uint8_t>(args.error()));
    return std::move(*args);
  };
  return contract;
}

}  // namespace corvanta::platform
