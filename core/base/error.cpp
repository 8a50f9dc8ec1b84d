/*
 * Turns error numbers into text, prefixes context, and writes whole buffers to a descriptor; the
 * stderr report goes through that same write loop and discards its result.
 */
#include "core/base/error.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvanta {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  std::string text(description);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string with_context(std::string_view context, std::string_view text) {
  std::string out;
  out.reserve(context.size() + 2 + text.size());
  out.append(context).append(": ").append(text);
  return out;
}

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return io_last();
    }
    // After a short write of 4 out of 10 bytes, the last 6 remain.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace corvanta
