/*
 * Writes a buffer in full, resuming after partial writes and signal interruptions, and returns
 * other failures as the errno value.
 */
#include "core/base/io_error.hpp"

#include <unistd.h>

namespace corvanta {

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace corvanta
