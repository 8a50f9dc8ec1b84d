/*
 * Accepts an inherited listening socket in three steps: the environment must name this process,
 * the descriptor must be the expected kind of socket bound to the expected path, and the inodes on
 * disk must carry the exact owner and modes. The environment goes first, since otherwise
 * descriptor 3 could be anything the process happened to inherit.
 */
#include "src/helper/broker/socket_activation.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/base/utf8.hpp"

namespace corvanta::helper::broker {

namespace {

constexpr char kInvalidActivation[] = "invalid helper socket activation";
constexpr char kInvalidListener[] = "invalid root helper listener";

bool socket_option_is(int fd, int option, int expected) {
  int value = 0;
  socklen_t length = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 && length == 4 && value == expected;
}

// The comparison includes the terminating null, so a longer bound path that merely starts with the
// expected one fails; the default path of 29 characters compares 30 bytes.
bool bound_to(int fd, const std::string& path) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.sun_family != AF_UNIX || path.size() + 1 > sizeof address.sun_path) return false;
  return std::memcmp(address.sun_path, path.c_str(), path.size() + 1) == 0;
}

}  // namespace

std::optional<uint32_t> parse_listen_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the value below 2^32 before the next multiplication, so 64
    // bits cannot overflow; 4294967296 is refused at its last digit.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool activation_environment_valid(uid_t euid, pid_t pid, const char* listen_pid, const char* listen_fds) {
  if (euid != 0 || !listen_pid || !listen_fds) return false;
  if (!utf8::is_valid(listen_pid)) return false;
  auto parsed = parse_listen_pid(listen_pid);
  // A pid of zero or below is dismissed before the unsigned cast, which would turn -1 into
  // 4294967295.
  if (!parsed || pid <= 0 || *parsed != static_cast<uint32_t>(pid)) return false;
  return std::string_view(listen_fds) == "1";
}

IoResult<void> validate_listener(int fd, const ListenerSpec& spec) {
  if (!socket_option_is(fd, SO_TYPE, SOCK_SEQPACKET) || !socket_option_is(fd, SO_ACCEPTCONN, 1) ||
      !bound_to(fd, spec.socket_path))
    return io_fail(IoError::other(std::string(kInvalidListener)));
  struct stat directory {};
  if (::lstat(spec.directory.c_str(), &directory) != 0) return io_last();
  struct stat socket {};
  if (::lstat(spec.socket_path.c_str(), &socket) != 0) return io_last();
  // The whole mode must match, file type and special bits included, and lstat does not follow a
  // final link, so a symlink in either place or a sticky directory is refused.
  if (directory.st_mode != (S_IFDIR | 0755) || directory.st_uid != spec.owner ||
      socket.st_mode != (S_IFSOCK | 0666) || socket.st_uid != spec.owner)
    return io_fail(IoError::other(std::string(kInvalidListener)));
  return {};
}

IoResult<int> activate_listener() {
  if (!activation_environment_valid(::geteuid(), ::getpid(), std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS")))
    return io_fail(IoError::other(std::string(kInvalidActivation)));
  TRY(validate_listener(kListenFd));
  if (::fcntl(kListenFd, F_SETFD, FD_CLOEXEC) != 0) return io_last();
  return kListenFd;
}

}  // namespace corvanta::helper::broker
