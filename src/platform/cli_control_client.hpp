#pragma once
// The small control client of the listing mode, the desktop-sharing status
// probe and the consent requests: one new connection per request, its own
// `hello` check, untyped JSON values and user-facing errors. It connects
// through the same checked connect as the application's transport, and one
// deadline bounds the connect and the whole exchange.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/base/owned_fd.hpp"
#include "core/control/desktop_consent.hpp"
#include "core/control/line_connection.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::platform {

inline constexpr std::chrono::seconds kCliBudget{5};
inline constexpr size_t kCliMaxReplyBytes = 1048576;

struct CliError {
  std::string message;
  std::optional<std::string> cause;  // the underlying error, when there is one
  friend bool operator==(const CliError&, const CliError&) = default;
};

template <typename T>
using CliResult = Expected<T, CliError>;

inline constexpr control::LineLimits kCliLineLimits{.chunk_bytes = 8192, .max_line_bytes = kCliMaxReplyBytes};

// Bytes received after a reply line are kept for the next read.
using CliConnection = control::LineConnection;

// <data root>/peer/<instance>/control.sock for an instance name of 1 to 128
// ASCII letters, digits, "-" and "_"; the data root comes from the validated
// user paths.
CliResult<std::string> cli_control_socket_path(std::string_view instance,
                                               const EnvLookup& env = process_environment());

// A checked connection on which `hello` has passed; the budget of 5 s starts
// with the connect and bounds every later read and write.
CliResult<CliConnection> connect_daemon(std::string_view socket_path, const Clock& clock = SystemClock::instance());

CliResult<void> write_request_line(CliConnection& connection, const json::Value& request);
// A reply of at most `limit` bytes, line feed included; a byte-order mark
// before it is refused, as the application's own reader refuses it.
CliResult<json::Value> read_reply_line(CliConnection& connection, size_t limit = kCliMaxReplyBytes);
CliResult<void> check_hello_reply(const json::Value& reply);

// {"method": <method>} on a new connection; an "error" reply fails with its
// message. The peer and member lists may be as large as the control client
// allows them (control/reply_limits.hpp); other replies stay within 1 MiB.
CliResult<json::Value> daemon_request(std::string_view socket_path, std::string_view method,
                                      const Clock& clock = SystemClock::instance());

// The `status` reply of an instance's daemon, or a text for the user.
Expected<json::Value, std::string> probe_daemon_status(const UserPaths& paths, std::string_view instance,
                                                       const Clock& clock = SystemClock::instance());

// One `desktop_consent` request on a new checked connection. The one
// deadline of `connect_daemon` bounds the whole exchange, the reply's read
// included. NotSent when no connection came about (the reason cut to 512
// bytes); NoAnswer once the request may have reached the daemon.
control::ConsentReply send_consent_request(std::string_view socket_path, const json::Value& request,
                                           const Clock& clock = SystemClock::instance());

// The same to an instance's control socket.
control::ConsentReply send_desktop_consent(const UserPaths& paths, std::string_view instance,
                                           const json::Value& request, const Clock& clock = SystemClock::instance());

}  // namespace corvanta::platform
