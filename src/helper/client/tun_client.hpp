#pragma once
// The desktop application's connection to the TUN helper: the socket is
// checked before it is trusted (a root-owned directory and socket, a root
// peer), and each request/reply exchange runs under one lock so exchanges on
// a connection never interleave.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/sync.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/protocol/helper_error.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::client {

using protocol::HelperError;
using protocol::HelperErrorKind;
using protocol::RefusalCode;

inline constexpr const char* kHelperDirectory = "/run/corvanta-tun";
inline constexpr const char* kHelperSocketName = "helper.sock";
// Bounds every wait on the helper, including its interactive authorization.
inline constexpr int kHelperTimeoutSeconds = 125;

// What went wrong talking to the helper: an I/O failure, a reply or state
// that breaks the protocol's contract, or the helper's own refusal.
struct TunClientError {
  std::variant<IoError, HelperError, RefusalCode> detail;

  static TunClientError io(IoError error) { return {std::move(error)}; }
  static TunClientError contract(HelperError error) { return {error}; }
  static TunClientError refused(RefusalCode code) { return {code}; }

  // "TUN helper I/O: ...", "TUN contract refused: ..." or "TUN helper refused: ...".
  std::string text() const;
  friend bool operator==(const TunClientError&, const TunClientError&) = default;
};

inline std::unexpected<TunClientError> contract_failure(HelperError error) {
  return std::unexpected(TunClientError::contract(error));
}

// One connection to the helper. Dropping it shuts the socket down in both
// directions, which makes the helper end whatever lease it opened.
class TunClient {
 public:
  // A connected socket whose peer the caller has already checked.
  static TunClient from_checked_socket(OwnedFd socket);

  TunClient(TunClient&&) noexcept = default;
  TunClient& operator=(TunClient&& other) noexcept;
  TunClient(const TunClient&) = delete;
  TunClient& operator=(const TunClient&) = delete;
  ~TunClient();

  // Marks the exchange lock as left by a failed holder, as an exception
  // unwinding through an exchange would.
  void poison_for_testing();

 private:
  struct Exchange {};
  friend struct HelperCall;
  explicit TunClient(OwnedFd socket);
  void shut_down();

  std::shared_ptr<OwnedFd> socket_;
  std::unique_ptr<Mutex<Exchange>> lock_;
};

// The system helper's socket, checked before and after connecting. The
// connect itself waits at most the helper time-out, so a helper whose backlog
// is full cannot hold the caller.
Expected<TunClient, TunClientError> connect_tun_helper();
// The same for a helper whose directory is `directory` (its socket is
// `helper.sock` inside), with `connect_limit` on the connect.
Expected<TunClient, TunClientError> connect_tun_helper_at(
    const std::filesystem::path& directory, std::chrono::seconds connect_limit = std::chrono::seconds(kHelperTimeoutSeconds));

struct HelperReply {
  protocol::Reply reply;
  OwnedFd descriptor;  // the opened reply's TUN descriptor
};

// One exchange: the request in an envelope of the current version, the reply
// checked; a refusal is returned as the error `Refused`. `descriptor` (-1 for
// none) stays owned by the caller.
Expected<HelperReply, TunClientError> helper_call(TunClient& client, const protocol::Request& request,
                                                  int descriptor = -1);

}  // namespace corvanta::helper::client
