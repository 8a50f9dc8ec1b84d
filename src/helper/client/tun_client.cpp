/*
 * Connects to a root-run helper over a Unix sequenced-packet socket and runs request/reply
 * exchanges on it. Connecting checks the paths on disk, connects under a send limit, checks the
 * peer's credentials and then sets the exchange time-outs before a client is built. An exchange
 * holds the client's lock while it sends one frame, receives one and checks it. Failed system
 * calls and sends become I/O errors, failed checks and broken replies become contract errors, and
 * a refusal keeps its code.
 */
#include "src/helper/client/tun_client.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>

#include "src/helper/protocol/transport.hpp"

namespace corvanta::helper::client {

namespace {

// st_mode holds the file type and the permission bits together, so one comparison covers both,
// set-id and sticky bits included: a directory with mode 01755 does not match.
constexpr mode_t kDirectoryMode = S_IFDIR | 0755;
constexpr mode_t kSocketMode = S_IFSOCK | 0666;

std::unexpected<TunClientError> io_failure(IoError error) {
  return std::unexpected(TunClientError::io(std::move(error)));
}

std::unexpected<TunClientError> last_io_failure() { return io_failure(IoError::last()); }

// The directory and the socket must be root's, with exactly these types and
// modes, before anything is connected; a link in their place fails the type.
Expected<void, TunClientError> check_helper_paths(const std::filesystem::path& directory,
                                                  const std::filesystem::path& socket) {
  struct stat dir_status{};
  if (::lstat(directory.c_str(), &dir_status) != 0) return last_io_failure();
  struct stat socket_status{};
  if (::lstat(socket.c_str(), &socket_status) != 0) return last_io_failure();
  if (dir_status.st_mode != kDirectoryMode || dir_status.st_uid != 0 || socket_status.st_mode != kSocketMode ||
      socket_status.st_uid != 0)
    return contract_failure(HelperErrorKind::AuthorizationUnavailable);
  return {};
}

// The kernel reports who is at the other end of the connected socket. A pid of 0 means the peer
// has no number in this process's pid namespace, so it is refused as well.
Expected<void, TunClientError> check_root_peer(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // Three four-byte fields, pid, uid and gid; a shorter answer from the kernel fails the length
  // comparison below.
  static_assert(sizeof credentials == 12);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
      credentials.uid != 0 || credentials.pid <= 0)
    return contract_failure(HelperErrorKind::AuthorizationUnavailable);
  return {};
}

// The limit applies to each blocking send or receive, not to an exchange as a whole. It replaces
// the send limit that was set for connecting.
Expected<void, TunClientError> set_timeouts(int socket) {
  timeval limit{kHelperTimeoutSeconds, 0};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return last_io_failure();
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return last_io_failure();
  return {};
}

}  // namespace

std::string TunClientError::text() const {
  struct Text {
    std::string operator()(const IoError& error) const { return "TUN helper I/O: " + error.text(); }
    std::string operator()(const HelperError& error) const { return "TUN contract refused: " + error.text(); }
    std::string operator()(RefusalCode code) const { return "TUN helper refused: " + std::string(protocol::name(code)); }
  };
  // An alternative added to the variant without an overload in Text fails to compile here.
  return std::visit(Text{}, detail);
}

// Both members sit behind pointers, so a move leaves the source with neither. A moved-from client
// may be destroyed or assigned to, but must not be used for an exchange.
TunClient::TunClient(OwnedFd socket)
    : socket_(std::make_shared<OwnedFd>(std::move(socket))), lock_(std::make_unique<Mutex<Exchange>>()) {}

TunClient TunClient::from_checked_socket(OwnedFd socket) { return TunClient(std::move(socket)); }

TunClient& TunClient::operator=(TunClient&& other) noexcept {
  // Without this test, self-assignment would shut down and release the connection that is meant to
  // be kept.
  if (this != &other) {
    shut_down();
    socket_ = std::move(other.socket_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

TunClient::~TunClient() { shut_down(); }

// Shuts the socket down even if another holder keeps the descriptor open, so
// the helper sees the end of this connection now.
void TunClient::shut_down() {
  if (!socket_) return;
  if (socket_->valid()) ::shutdown(socket_->get(), SHUT_RDWR);
  socket_.reset();
}

void TunClient::poison_for_testing() {
  auto guard = lock_->lock_ignoring_poison();
  guard.poison();
}

Expected<TunClient, TunClientError> connect_tun_helper() { return connect_tun_helper_at(kHelperDirectory); }

Expected<TunClient, TunClientError> connect_tun_helper_at(const std::filesystem::path& directory,
                                                          std::chrono::seconds connect_limit) {
  std::filesystem::path path = directory / kHelperSocketName;
  TRY(check_helper_paths(directory, path));

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // At least one zero byte must remain after the path. With the 108 bytes Linux gives sun_path,
  // 107 characters fit and 108 are refused.
  if (text.size() >= sizeof address.sun_path) return io_failure(IoError::os(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.data(), text.size());

  OwnedFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket) return last_io_failure();
  // A Unix connect waits for room in the listener's backlog for as long as
  // the send time-out allows, so that is set first.
  timeval limit{static_cast<time_t>(connect_limit.count()), 0};
  // A limit of zero seconds means no time-out to the kernel, so connecting would then wait without
  // bound.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return last_io_failure();
  // The whole address, the path followed by zero bytes.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return last_io_failure();
  // The path checks and the connect are separate steps, so the peer actually reached is checked on
  // the connected socket itself.
  TRY(check_root_peer(socket.get()));
  TRY(set_timeouts(socket.get()));
  return TunClient::from_checked_socket(std::move(socket));
}

// Reaches the client's private socket and lock for one exchange.
struct HelperCall {
  static Expected<HelperReply, TunClientError> run(TunClient& client, const protocol::Request& request,
                                                   int descriptor) {
    // The guard lives until the return, so it covers both the send and the receive and a second
    // caller cannot take this exchange's reply.
    auto guard = client.lock_->lock_unless_poisoned();
    if (!guard) return io_failure(IoError::other("TUN client poisoned"));
    int socket = client.socket_->get();

    std::string payload = protocol::encode_helper_request(protocol::Envelope{protocol::kProtocolVersion, request});
    auto sent = transport::send_frame(socket, payload, descriptor);
    // A hand-off request carries the lease token.
    protocol::wipe(payload);
    // Tested after the wipe, so the payload is cleared when sending failed too.
    if (!sent) return io_failure(IoError{sent.error().code, sent.error().message});

    auto frame = transport::receive_frame(socket);
    // A failed receive counts as a contract error, unlike a failed send; a helper that hangs up
    // ends here.
    if (!frame) return contract_failure(frame.error());
    auto checked = transport::check_helper_reply(frame->payload, std::move(frame->descriptors), frame->flags);
    // An opened reply carries the lease token, so the text is wiped before the outcome is looked
    // at.
    protocol::wipe(frame->payload);
    if (!checked) return contract_failure(checked.error());
    // A refusal is a well-formed reply, so it is looked for after the reply has passed its check.
    if (const auto* refused = std::get_if<protocol::Reply::Refused>(&checked->envelope.reply.body))
      return std::unexpected(TunClientError::refused(refused->code));
    return HelperReply{std::move(checked->envelope.reply), std::move(checked->descriptor)};
  }
};

Expected<HelperReply, TunClientError> helper_call(TunClient& client, const protocol::Request& request,
                                                  int descriptor) {
  return HelperCall::run(client, request, descriptor);
}

}  // namespace corvanta::helper::client
