#pragma once
// Reading the pipes of a supervised child without blocking, a bounded amount
// per pass, with the read buffer wiped after use since it may hold secrets.

#include <functional>
#include <string_view>

#include "core/base/io_error.hpp"

namespace corvanta::platform {

bool set_nonblocking(int fd);

// At most 16 reads of up to 4096 bytes, each handed to `sink`. "Would block"
// ends the call with success; an interrupted read is retried and counts as
// one of the 16. Answers whether end of file was reached.
IoResult<bool> read_available(int fd, const std::function<void(std::string_view)>& sink);

// A broken invariant of a supervising thread: ends the process with a message.
[[noreturn]] void supervision_invariant_broken(const char* what);

}  // namespace corvanta::platform
