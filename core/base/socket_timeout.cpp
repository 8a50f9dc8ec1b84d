/*
 * Splits a duration into the whole seconds and leftover microseconds that `setsockopt` takes, and
 * returns a refusal as an error value.
 */
#include "core/base/socket_timeout.hpp"

#include <sys/socket.h>
#include <sys/time.h>

namespace corvanta {

IoResult<void> set_socket_timeout(int socket, int option, std::chrono::nanoseconds timeout) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(timeout).count();
  if (micros < 1) micros = 1;
  timeval value{};
  // 1.5 s is 1,500,000 microseconds: 1 second and 500,000 left over.
  value.tv_sec = static_cast<time_t>(micros / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) != 0) return io_last();
  return {};
}

}  // namespace corvanta
