#pragma once

namespace corvanta {

// Both programs write to sockets and pipes whose peer may be gone; they handle
// EPIPE as an error value instead of dying of SIGPIPE.
void ignore_sigpipe();

}  // namespace corvanta
