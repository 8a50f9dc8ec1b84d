#pragma once
// Where an instance's daemon listens: its control socket below the user's
// data root, checked by the control library's connect.

#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/control/control_error.hpp"
#include "core/control/control_socket.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::platform {

// <root>/peer/<instance>/control.sock; fails with "invalid instance" (EINVAL)
// before building anything when the name is refused.
IoResult<std::string> instance_control_socket_path(const UserPaths& paths, std::string_view instance);

// The endpoint of an instance for this process's effective user; a refused
// name is the control error Io("invalid instance").
Expected<control::ControlEndpoint, control::ControlError> resolve_control_endpoint(const UserPaths& paths,
                                                                                   std::string_view instance,
                                                                                   Clock::Duration budget);

}  // namespace corvanta::platform
