#include "src/app/startup/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/base/named_thread.hpp"
#include "core/base/socket_timeout.hpp"
#include "core/control/control_socket.hpp"
#include "core/config/private_dir.hpp"

namespace corvanta::app::startup {

namespace {

using namespace std::chrono_literals;

constexpr auto kSecondaryBudget = 300ms;
constexpr auto kActivationIoTimeout = 100ms;
constexpr const char* kLockName = "app.lock";
constexpr const char* kSocketName = "app.sock";

AppError io_error(const IoError& error) { return AppError::plain(error.text()); }

std::string fd_path(int dir, const char* name) { return "/proc/self/fd/" + std::to_string(dir) + "/" + name; }

// Exactly one byte, or the reason there was none.
IoResult<char> read_one_byte(int socket) {
  char byte = 0;
  for (;;) {
    ssize_t got = ::recv(socket, &byte, 1, 0);
    if (got == 1) return byte;
    if (got == 0) return io_fail(IoError::other("activation connection closed"));
    if (errno == EINTR) continue;
    // A receive time-out reports "would block"; say what it means.
    return io_fail(IoError::os(errno == EAGAIN ? ETIMEDOUT : errno));
  }
}

IoResult<void> write_one_byte(int socket, char byte) {
  for (;;) {
    ssize_t sent = ::send(socket, &byte, 1, MSG_NOSIGNAL);
    if (sent == 1) return {};
    if (sent < 0 && errno == EINTR) continue;
    return io_fail(IoError::os(sent < 0 ? (errno == EAGAIN ? ETIMEDOUT : errno) : EIO));
  }
}

// One connection of the activation server; it is closed on return.
void answer_activation(OwnedFd connection, uid_t owner, std::atomic<bool>& pending) {
  auto peer = control::read_peer_identity(connection.get());
  if (!peer || peer->uid != owner) return;
  // Without its time-outs a silent connection would hold the server.
  if (!set_socket_timeout(connection.get(), SO_RCVTIMEO, kActivationIoTimeout) ||
      !set_socket_timeout(connection.get(), SO_SNDTIMEO, kActivationIoTimeout))
    return;
  auto byte = read_one_byte(connection.get());
  if (!byte || *byte != kActivationRequest) return;
  // One pending activation at most: a burst shows the window once.
  pending.store(true);
  // The window shows either way; a launch left without the answer says so itself.
  (void)write_one_byte(connection.get(), kActivationAcknowledgement);
}

// Sleeps until a second launch connects or `stop_event` is signalled: an
// idle application never wakes this thread.
void serve_activations(OwnedFd dir, OwnedFd listener, uid_t owner, int stop_event,
                       std::shared_ptr<std::atomic<bool>> pending) {
  for (;;) {
    pollfd watched[2] = {{listener.get(), POLLIN, 0}, {stop_event, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      // Another wake-up took it, or the peer gave up before the accept.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // accept4 without SOCK_NONBLOCK gives a blocking socket whatever the
    // listener's mode, so the time-outs bound each read and write.
    answer_activation(OwnedFd(accepted), owner, *pending);
  }
  (void)dir;  // closed with the listener when the loop ends
}

Expected<InstanceOutcome, AppError> ask_primary(const std::filesystem::path& runtime_dir) {
  control::ControlEndpoint endpoint{(runtime_dir / kSocketName).string(), kSecondaryBudget, ::geteuid()};
  auto connection = control::connect_control_socket(endpoint);
  if (!connection) return std::unexpected(AppError::plain("primary instance is starting or unresponsive"));
  if (auto sent = write_one_byte(connection->get(), kActivationRequest); !sent) {
    return std::unexpected(io_error(sent.error()));
  }
  auto answer = read_one_byte(connection->get());
  if (!answer) return std::unexpected(io_error(answer.error()));
  if (*answer != kActivationAcknowledgement) {
    return std::unexpected(AppError::plain("invalid activation acknowledgement"));
  }
  return Activated{};
}

}  // namespace

struct SingleInstance::Parts {
  std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>>(false);
  // Signalled once to end the server; closed after the server was joined.
  OwnedFd stop_event;
  std::filesystem::path socket_path;
  dev_t socket_device = 0;
  ino_t socket_inode = 0;
  NamedThread server;
  OwnedFd lock;
};

SingleInstance::SingleInstance(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

SingleInstance::~SingleInstance() {
  const uint64_t one = 1;
  (void)!::write(parts_->stop_event.get(), &one, sizeof one);
  parts_->server.join();
  struct stat st {};
  if (::lstat(parts_->socket_path.c_str(), &st) == 0 && st.st_dev == parts_->socket_device &&
      st.st_ino == parts_->socket_inode) {
    ::unlink(parts_->socket_path.c_str());
  }
  parts_->lock.reset();
}

bool SingleInstance::take_activation() { return parts_->pending->exchange(false); }

Expected<InstanceOutcome, AppError> acquire_single_instance(const std::filesystem::path& runtime_dir) {
  if (auto checked = config::check_private_dir_owner(runtime_dir.string()); !checked) {
    return std::unexpected(io_error(checked.error()));
  }
  auto opened = config::open_private_dir(runtime_dir.string(), false);
  if (!opened) return std::unexpected(io_error(opened.error()));
  OwnedFd dir = std::move(*opened);

  OwnedFd lock(::openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(io_error(IoError::last()));
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return std::unexpected(io_error(IoError::last()));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 07777) != 0600 || st.st_uid != ::geteuid()) {
    return std::unexpected(AppError::plain("unsafe app lock"));
  }

  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return ask_primary(runtime_dir);
    return std::unexpected(io_error(IoError::last()));
  }

  // A socket left by a primary that died is replaced.
  if (::unlinkat(dir.get(), kSocketName, 0) != 0 && errno != ENOENT) {
    return std::unexpected(io_error(IoError::last()));
  }
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(io_error(IoError::last()));
  // Bound through the directory's descriptor, so a long runtime path still
  // fits in sun_path and the walk that checked the directory is the one used.
  const std::string bind_path = fd_path(dir.get(), kSocketName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bind_path.c_str(), bind_path.size() + 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(io_error(IoError::last()));
  }
  if (::fchmodat(dir.get(), kSocketName, 0600, 0) != 0) return std::unexpected(io_error(IoError::last()));
  struct stat bound {};
  if (::fstatat(dir.get(), kSocketName, &bound, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(io_error(IoError::last()));
  }
  if (::listen(listener.get(), 16) != 0) return std::unexpected(io_error(IoError::last()));
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(io_error(IoError::last()));
  }

  auto parts = std::make_unique<SingleInstance::Parts>();
  parts->stop_event = OwnedFd(::eventfd(0, EFD_CLOEXEC));
  if (!parts->stop_event) return std::unexpected(io_error(IoError::last()));
  parts->socket_path = runtime_dir / kSocketName;
  parts->socket_device = bound.st_dev;
  parts->socket_inode = bound.st_ino;
  auto server = start_named_thread(
      "corvanta-activate", [dir = std::move(dir), listener = std::move(listener), uid = ::geteuid(),
                            stop = parts->stop_event.get(), pending = parts->pending]() mutable {
        serve_activations(std::move(dir), std::move(listener), uid, stop, std::move(pending));
      });
  if (!server) {
    ::unlink(parts->socket_path.c_str());
    return std::unexpected(AppError{"could not start the activation server", {server.error()}});
  }
  parts->server = std::move(*server);
  parts->lock = std::move(lock);
  return InstanceOutcome{std::make_unique<SingleInstance>(std::move(parts))};
}

}  // namespace corvanta::app::startup
