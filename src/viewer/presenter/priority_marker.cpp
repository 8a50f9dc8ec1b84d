/*
 * Passes the handle straight to queue_priority_marker and returns its answer unchanged.
 */
#include "src/viewer/presenter/priority_marker.hpp"

#include "viewer/transport_input.hpp"

namespace corvanta::viewer {

bool request_transport_priority_marker(const TransportHandle& handle) { return queue_priority_marker(handle); }

}  // namespace corvanta::viewer
