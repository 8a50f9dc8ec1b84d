/*
 * Derives an instance's socket path from its name and pairs it with a time budget and the owner's
 * user id for connecting.
 */
#include "src/platform/instance_endpoint.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/config/instance_name.hpp"

namespace corvanta::platform {

IoResult<std::string> instance_control_socket_path(const UserPaths& paths, std::string_view instance) {
  // The name becomes a path component as it stands, so it is checked before the join; "../etc"
  // would otherwise lead out of the peer directory.
  if (!config::parse_instance_name(instance)) return io_fail(IoError{EINVAL, "invalid instance"});
  return (paths.root / "peer" / std::string(instance) / "control.sock").string();
}

Expected<control::ControlEndpoint, control::ControlError> resolve_control_endpoint(const UserPaths& paths,
                                                                                   std::string_view instance,
                                                                                   Clock::Duration budget) {
  auto path = instance_control_socket_path(paths, instance);
  if (!path) return std::unexpected(control::ControlError::io("invalid instance"));
  return control::ControlEndpoint{std::move(*path), budget, ::geteuid()};
}

}  // namespace corvanta::platform
