/*
 * Fills a buffer from getrandom, continuing after short reads and interrupted calls, and returns
 * either all the bytes asked for or an error text; a request for zero bytes makes no system call.
 */
#include "src/helper/native/random_source.hpp"

#include <sys/random.h>

#include <cerrno>

#include "core/base/error.hpp"

namespace corvanta::helper::native {

Expected<std::vector<uint8_t>, std::string> random_bytes(size_t n) {
  std::vector<uint8_t> buffer(n);
  size_t filled = 0;
  while (filled < n) {
    ssize_t count = getrandom(buffer.data() + filled, n - filled, 0);
    if (count > 0) {
      filled += static_cast<size_t>(count);
    } else if (count == 0) {
      return std::unexpected(std::string("empty CSPRNG read"));
    } else if (errno != EINTR) {
      return std::unexpected(os_error_text(errno));
    }
  }
  return buffer;
}

}  // namespace corvanta::helper::native
