/*
 * Opens a Unix stream connection after checking the directory and the socket file, and hands it
 * out only once the process at the other end has the expected uid too. checked_connect works in
 * that order and reports raw errors; connect_control_socket sorts these into not running, timed
 * out or failed, and connect_with_deadline first turns a point in time into a budget. Descriptors
 * are held by OwnedFd, so early returns close them.
 */
#include "core/control/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/config/instance_name.hpp"
#include "core/config/private_dir.hpp"
#include "core/base/socket_timeout.hpp"

namespace corvanta::control {

namespace {

IoError timed_out(std::string text) { return IoError{ETIMEDOUT, std::move(text)}; }

// A blocking connect to a local stream socket sleeps in the kernel until the
// listener's backlog has room, for at most the send time-out.
IoResult<OwnedFd> connect_waiting_for_backlog(const sockaddr_un& address, socklen_t address_length,
                                              const Deadline& deadline) {
  OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return io_last();
  // An interrupted connect is retried with only the time still left, so signals cannot stretch the
  // wait. The check for zero comes before the setting because a zero SO_SNDTIMEO means waiting
  // without limit.
  while (true) {
    const auto left = deadline.remaining();
    if (left <= Clock::Duration::zero()) return io_fail(timed_out("control connect timeout"));
    TRY(set_socket_timeout(socket.get(), SO_SNDTIMEO, left));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), address_length) == 0) return socket;
    if (errno == EINTR) continue;
    // On a blocking socket EAGAIN means that the send time-out ran out while the backlog stayed
    // full.
    if (errno == EAGAIN) return io_fail(timed_out("control connect timeout"));
    return io_last();
  }
}

// The checks and settings every checked connection ends with.
IoResult<OwnedFd> finish_checked_connect(OwnedFd socket, const ControlEndpoint& endpoint) {
  PeerIdentity peer = TRY(read_peer_identity(socket.get()));
  if (peer.uid != endpoint.owner_uid) return io_fail(IoError::denied("control peer user mismatch"));

  // The polling path arrives with O_NONBLOCK set, which would make the time-outs below useless.
  // Each of them gets the whole budget again, not what the connect left over.
  int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return io_last();
  TRY(set_socket_timeout(socket.get(), SO_RCVTIMEO, endpoint.budget));
  TRY(set_socket_timeout(socket.get(), SO_SNDTIMEO, endpoint.budget));
  return socket;
}

}  // namespace

IoResult<OwnedFd> checked_connect(const ControlEndpoint& endpoint, const Clock& clock) {
  if (endpoint.budget <= Clock::Duration::zero()) return io_fail(timed_out("zero connection budget"));

  std::string_view path = endpoint.socket_path;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return io_fail(IoError::other("socket parent required"));
  std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);

  // Must stay open until the connect is done, because the path built below leads through this
  // descriptor.
  OwnedFd dir = TRY(config::open_private_dir(parent, false));
  struct stat dir_status;
  if (::fstat(dir.get(), &dir_status) != 0) return io_last();
  // 022 is write permission for group and others: 0755 passes, 0775 leaves 020 and is refused.
  // Anyone able to write here could swap the socket file.
  if ((dir_status.st_mode & 022) != 0 || dir_status.st_uid != endpoint.owner_uid) {
    return io_fail(IoError::denied("unsafe control directory"));
  }
  if (name.empty() || name == "." || name == "..") return io_fail(IoError::other("socket name required"));

  // Every later step goes through the directory that was checked, even if
  // the path is moved or replaced meanwhile.
  std::string access_path = "/proc/self/fd/" + std::to_string(dir.get()) + "/";
  access_path.append(name);
  struct stat socket_status;
  // lstat does not follow a link in the last component, so a symlink to a good socket fails the
  // type test below.
  if (::lstat(access_path.c_str(), &socket_status) != 0) return io_last();
  // The mask keeps the file type and the permission bits of group and others; what remains must be
  // a socket with none of those bits. 0600 and 0700 pass, 0660 leaves 060 and fails.
  if ((socket_status.st_mode & 0xF03F) != 0xC000 || socket_status.st_uid != endpoint.owner_uid) {
    return io_fail(IoError::denied("unsafe control socket"));
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (access_path.size() >= sizeof address.sun_path) return io_fail(IoError::other("Unix endpoint too long"));
  access_path.copy(address.sun_path, access_path.size());
  // Counts the two bytes of sun_family, the path and its closing NUL:
  // `/proc/self/fd/7/control.sock` has 28 characters, so the length is 31. The size check above
  // reserves the byte for that NUL, which the zeroed address supplies.
  auto address_length = static_cast<socklen_t>(access_path.size() + 3);

  if (endpoint.wait_for_backlog) {
    OwnedFd socket = TRY(connect_waiting_for_backlog(address, address_length, Deadline(clock, endpoint.budget)));
    return finish_checked_connect(std::move(socket), endpoint);
  }

  // Non-blocking, so a full backlog is reported at once as EAGAIN instead of putting the caller to
  // sleep.
  OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return io_last();
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), address_length) != 0) {
    if (errno == EAGAIN) return io_fail(IoError{EAGAIN, "control backlog full"});
    if (errno != EINPROGRESS) return io_last();
    Deadline deadline(clock, endpoint.budget);
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining()).count();
      if (left <= 0) return io_fail(timed_out("control connect timeout"));
      pollfd waiting{socket.get(), POLLOUT, 0};
      int ready = ::poll(&waiting, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return io_last();
      }
      // Goes back to the deadline check, which also covers a wait shortened by the INT_MAX cap.
      if (ready == 0) continue;
      int pending = 0;
      socklen_t length = sizeof pending;
      // Being writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
      if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return io_last();
      if (pending != 0) return io_fail(IoError::os(pending));
      break;
    }
  }
  return finish_checked_connect(std::move(socket), endpoint);
}

// ENOENT is a missing socket or directory and ECONNREFUSED a socket file with no listener, so both
// count as no daemon. EAGAIN means a listener exists but its backlog is full, hence a time-out.
ConnectError ConnectError::classify(const IoError& error) {
  switch (error.code) {
    case EAGAIN:
    case ETIMEDOUT:
      return {Kind::TimedOut, {}};
    case ENOENT:
    case ECONNREFUSED:
      return {Kind::NotRunning, {}};
    default:
      return {Kind::Failed, "connect control socket: " + error.text()};
  }
}

Expected<OwnedFd, ConnectError> connect_control_socket(const ControlEndpoint& endpoint, const Clock& clock) {
  auto connected = checked_connect(endpoint, clock);
  if (!connected) return std::unexpected(ConnectError::classify(connected.error()));
  return std::move(*connected);
}

Expected<OwnedFd, ConnectError> connect_with_deadline(const ControlEndpoint& endpoint, Clock::Instant deadline,
                                                      const Clock& clock) {
  // Replaces the endpoint's own budget in a copy. The remainder also becomes the read and write
  // time-outs, and a deadline already past fails in checked_connect before any file is touched.
  ControlEndpoint bounded = endpoint;
  bounded.budget = Deadline(clock, deadline).remaining();
  return connect_control_socket(bounded, clock);
}

// For a connecting client the kernel gives the credentials recorded when the peer called listen,
// not those of whoever accepts.
IoResult<PeerIdentity> read_peer_identity(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return io_last();
  if (length != sizeof credentials || credentials.pid <= 0) {
    return io_fail(IoError::other("invalid Unix peer identity"));
  }
  return PeerIdentity{credentials.uid, credentials.gid, credentials.pid};
}

ControlError connect_error_to_control_error(const ConnectError& error) {
  switch (error.kind) {
    case ConnectError::Kind::NotRunning:
      return ControlError::not_responding();
    case ConnectError::Kind::TimedOut:
      return ControlError::timed_out();
    case ConnectError::Kind::Failed:
      return ControlError::io(error.text);
  }
  return ControlError::io(error.text);
}

}  // namespace corvanta::control
