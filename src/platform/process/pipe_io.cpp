#include "src/platform/process/pipe_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/base/secure_wipe.hpp"

namespace corvanta::platform {

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

IoResult<bool> read_available(int fd, const std::function<void(std::string_view)>& sink) {
  std::array<char, 4096> buffer{};
  IoResult<bool> result = false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) result = io_last();
      break;
    }
    if (got == 0) {
      result = true;
      break;
    }
    sink(std::string_view(buffer.data(), static_cast<size_t>(got)));
    secure_wipe(buffer.data(), buffer.size());
  }
  secure_wipe(buffer.data(), buffer.size());
  return result;
}

void supervision_invariant_broken(const char* what) {
  std::fprintf(stderr, "corvanta: %s\n", what);
  std::abort();
}

}  // namespace corvanta::platform
