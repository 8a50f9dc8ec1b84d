#pragma once
// Read and write time-outs of a blocking socket.

#include <chrono>

#include "core/base/io_error.hpp"

namespace corvanta {

// Sets SO_RCVTIMEO or SO_SNDTIMEO. A duration below one microsecond becomes
// one microsecond: a zero time-out would mean "wait forever".
IoResult<void> set_socket_timeout(int socket, int option, std::chrono::nanoseconds timeout);

}  // namespace corvanta
