#pragma once
// The daemon's side of the TUN helper protocol: it learns its lease from one
// line on standard input and acknowledges it to the helper with the TUN
// descriptor it inherited, keeping that connection open while it uses the device.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"

namespace corvanta::sim {

inline constexpr const char* kHelperSocket = "/run/corvanta-tun/helper.sock";

struct LeaseLine {
  std::uint64_t lease_id = 0;
  std::string token;  // 64 lower-case hexadecimal digits
  ~LeaseLine();
};

// "<lease id> <token>\n" and then end of file, nothing else.
Expected<LeaseLine, std::string> parse_lease_line(std::string_view text);

// Reads standard input (or any descriptor) to its end, at most 256 bytes.
Expected<LeaseLine, std::string> read_lease_line(int fd);

// The request payload: {"version":2,"request":{"op":"acknowledge","lease_id":N,"token":"..."}}.
std::string acknowledge_payload(const LeaseLine& lease);

// A frame: the payload length as 4 bytes big-endian, then the payload.
std::string helper_frame(std::string_view payload);

// Reads the helper's reply payload: nothing on "attached", else the reason.
Expected<void, std::string> check_acknowledge_reply(std::string_view payload);

// The helper socket: CORVANTA_SIM_HELPER_SOCKET when set (for tests), else the system one.
std::string helper_socket_path();

// Connects, sends the acknowledgement with `tun_fd` and waits for the reply.
// Returns the connection, which the caller keeps open for the lease's life.
Expected<int, std::string> acknowledge_lease(const std::string& socket_path, const LeaseLine& lease, int tun_fd);

}  // namespace corvanta::sim
