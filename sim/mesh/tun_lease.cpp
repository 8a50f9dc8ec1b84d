/*
 * Reads a lease id and token from a descriptor, then presents them to the helper over a Unix
 * socket together with the TUN descriptor. The line is parsed strictly into a LeaseLine, which
 * becomes a JSON payload, then a length-prefixed frame sent as one packet. The reply is checked
 * for framing first and for content second. On success the connected socket goes to the caller,
 * and on failure it is closed here.
 */
#include "sim/mesh/tun_lease.hpp"

#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/base/error.hpp"

namespace corvanta::sim {

// Declaring the destructor also removes the implicit move, so returning a LeaseLine by move falls
// back to a copy, and each copy wipes its own token.
LeaseLine::~LeaseLine() { explicit_bzero(token.data(), token.size()); }

Expected<LeaseLine, std::string> parse_lease_line(std::string_view text) {
  if (text.empty() || text.back() != '\n') return fail("the lease line must end with a line feed");
  text.remove_suffix(1);
  auto space = text.find(' ');
  // Twenty digits is the length of the largest 64-bit value, 18446744073709551615.
  if (space == std::string_view::npos || space == 0 || space > 20) return fail("malformed lease line");
  LeaseLine lease;
  for (char c : text.substr(0, space)) {
    if (c < '0' || c > '9') return fail("malformed lease id");
    std::uint64_t next = lease.lease_id * 10 + static_cast<std::uint64_t>(c - '0');
    // Detects wrap-around: for 18446744073709551616 the last step wraps to 0, and 0 / 10 is not
    // the previous 1844674407370955161.
    if (next / 10 != lease.lease_id) return fail("malformed lease id");
    lease.lease_id = next;
  }
  if (lease.lease_id == 0) return fail("lease id 0");
  // Everything after the first space is the token, so a second space or a carriage return makes it
  // 65 characters and fails the length check.
  std::string_view token = text.substr(space + 1);
  if (token.size() != 64) return fail("malformed lease token");
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return fail("malformed lease token");
  }
  lease.token = std::string(token);
  return lease;
}

// Reads until end of file so that trailing bytes are noticed, which means the writer must close
// its end before this returns. The buffer is one byte larger than the 256 allowed, so a full
// buffer proves the input too long.
Expected<LeaseLine, std::string> read_lease_line(int fd) {
  char buffer[257];
  std::size_t used = 0;
  while (used < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read the lease line: " + os_error_text(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  auto lease = used == sizeof buffer ? Expected<LeaseLine, std::string>(fail("the lease line is too long"))
                                     : parse_lease_line(std::string_view(buffer, used));
  // The parsed lease holds its own copy of the token by now, so the raw line can be wiped.
  explicit_bzero(buffer, sizeof buffer);
  return lease;
}

// Nothing is escaped here, so the token must be one that parse_lease_line accepted: hexadecimal
// digits need no escaping in JSON.
std::string acknowledge_payload(const LeaseLine& lease) {
  return "{\"version\":2,\"request\":{\"op\":\"acknowledge\",\"lease_id\":" + std::to_string(lease.lease_id) +
         ",\"token\":\"" + lease.token + "\"}}";
}

// A payload of 300 bytes gets the prefix 00 00 01 2C.
std::string helper_frame(std::string_view payload) {
  std::string frame(4, '\0');
  auto n = static_cast<std::uint32_t>(payload.size());
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  frame += payload;
  return frame;
}

Expected<void, std::string> check_acknowledge_reply(std::string_view payload) {
  // The last argument turns off exceptions; malformed text then yields a discarded value, tested
  // on the next line.
  auto reply = nlohmann::json::parse(payload, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return fail("the TUN helper sent a malformed reply");
  auto version = reply.find("version");
  if (version == reply.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 2) {
    return fail("the TUN helper speaks another protocol version");
  }
  auto body = reply.find("reply");
  if (body == reply.end() || !body->is_object()) return fail("the TUN helper sent a malformed reply");
  std::string result = body->value("result", "");
  // The one successful answer; any other word, "handoff_pending" for instance, ends as an error.
  if (result == "attached") return {};
  if (result == "refused") return fail("the TUN helper refused the lease: " + body->value("code", "unknown"));
  return fail("the TUN helper answered '" + result + "' to the acknowledgement");
}

std::string helper_socket_path() {
  const char* override_path = std::getenv("CORVANTA_SIM_HELPER_SOCKET");
  // An empty or relative override is ignored in favour of the system path.
  return override_path != nullptr && override_path[0] == '/' ? override_path : kHelperSocket;
}

// `tun_fd` stays the caller's: SCM_RIGHTS passes the helper a duplicate, and the original is not
// closed here on success or failure.
Expected<int, std::string> acknowledge_lease(const std::string& socket_path, const LeaseLine& lease, int tun_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, because the terminating null needs the last byte.
  if (socket_path.size() >= sizeof address.sun_path) return fail("helper socket path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // SEQPACKET keeps message boundaries, so one sendmsg carries the whole frame and one recv
  // returns the whole reply.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + os_error_text(errno));
  auto failed = [fd](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  // Limits a blocking send or receive to 125 seconds, so a silent helper ends in an error instead
  // of a hang.
  timeval timeout{125, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return failed("connect to the TUN helper: " + os_error_text(errno));
  }
  std::string packet = helper_frame(acknowledge_payload(lease));
  iovec io{packet.data(), packet.size()};
  // CMSG_SPACE counts the trailing padding for the buffer, while cmsg_len below uses CMSG_LEN,
  // which leaves it out.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &tun_fd, sizeof(int));
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a helper that has gone away into an EPIPE error instead of a SIGPIPE.
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // The packet contains the token, so it is wiped before either early return below.
  explicit_bzero(packet.data(), packet.size());
  if (sent < 0) return failed("send the acknowledgement: " + os_error_text(errno));
  if (static_cast<std::size_t>(sent) != packet.size()) return failed("partial helper packet");
  // Four bytes of length plus the largest payload accepted, 8192.
  char reply[8196];
  ssize_t got;
  do {
    got = ::recv(fd, reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failed("read the TUN helper's reply: " + os_error_text(errno));
  if (got < 4) return failed("the TUN helper closed the connection");
  auto length = (std::uint32_t(static_cast<unsigned char>(reply[0])) << 24) |
                (std::uint32_t(static_cast<unsigned char>(reply[1])) << 16) |
                (std::uint32_t(static_cast<unsigned char>(reply[2])) << 8) | static_cast<unsigned char>(reply[3]);
  // The prefix must match the packet exactly: a 100-byte payload has to arrive as 104 bytes.
  if (length == 0 || length > 8192 || length != static_cast<std::size_t>(got) - 4) {
    return failed("the TUN helper sent a malformed frame");
  }
  if (auto checked = check_acknowledge_reply(std::string_view(reply + 4, length)); !checked) {
    return failed(checked.error());
  }
  return fd;
}

}  // namespace corvanta::sim
