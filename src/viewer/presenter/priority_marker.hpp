#pragma once
// Asks a transport to send the priority marker that makes the host send a
// key frame. Kept apart because the transport's input header and the
// owner's header cannot be included together.

#include "viewer/transport.hpp"

namespace corvanta::viewer {

bool request_transport_priority_marker(const TransportHandle& handle);

}  // namespace corvanta::viewer
