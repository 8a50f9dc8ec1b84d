#pragma once
// The Linux services behind the portable core: built once on the start-up
// worker, handed to a new application model, and the workflow thread started
// over them.

#include <filesystem>
#include <string>
#include <utility>

#include "core/app/enrollment_contract.hpp"
#include "core/base/expected.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::app::startup {

inline constexpr std::string_view kUnsupportedCli = "The selected CLI does not support secure enrollment and recovery.";
inline constexpr std::string_view kOperationIdUnavailable = "Secure operation ID is unavailable";

// Builds every service, the model and the workflow; a failure is the text the
// window shows: its first line says what happened, any further lines are the
// detail. Nothing started so far survives a failure.
Expected<workflow::WorkflowHandle, std::string> create_linux_platform(const platform::UserPaths& paths,
                                                                      const std::string& cli_path,
                                                                      const std::string& user_name,
                                                                      const std::string& host_name);

// (user name, host name): USER when set, UTF-8 and not empty, else "user";
// the host name, else "Linux". Never fails.
std::pair<std::string, std::string> default_device_name(
    const platform::EnvLookup& env = platform::process_environment());

// The text of a gethostname buffer: the bytes before the first NUL (all of
// them without one), with invalid UTF-8 replaced.
std::string host_name_from_buffer(const char* buffer, size_t size);

// 16 bytes from the kernel's random device.
Expected<OperationId, std::string> random_operation_id(const char* device = "/dev/urandom");

}  // namespace corvanta::app::startup
