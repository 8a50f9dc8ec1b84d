#pragma once
// The control socket of `mesh start`: one JSON request per line, one reply
// line each, with the fault switches applied per request.

#include <string>

#include "core/base/expected.hpp"
#include "sim/mesh/faults.hpp"
#include "sim/mesh/mesh_state.hpp"

namespace corvanta::sim {

// Binds control.sock (0600, or the fault's mode) in the instance directory.
Expected<int, std::string> listen_control_socket(const std::string& path, unsigned mode, int backlog);

// Serves until a shutdown request, the fault's exit time or the end of the TUN
// lease connection `lease_fd` (-1: none); returns the exit status. Unlinks the
// socket before returning.
int serve_control_socket(int listen_fd, int lease_fd, MeshState state, const FaultScript& script,
                         const CommandFault& start, Journal& journal);

}  // namespace corvanta::sim
