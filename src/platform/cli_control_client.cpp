/*
 * Speaks to a daemon over its control socket in lines of JSON. connect_daemon connects, fixes the
 * deadline and passes the `hello` check; the request functions go through it first, then write one
 * line and read one line back on the connection it returns. Failures travel as CliError up to the
 * outer calls, which shape them for their users: daemon_request hands them on, the status probe
 * narrows them to a short text, and the consent calls sort them by whether the request may have
 * left.
 */
#include "src/platform/cli_control_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/truncate_text.hpp"
#include "core/control/control_socket.hpp"
#include "core/control/reply_limits.hpp"
#include "src/platform/instance_endpoint.hpp"

namespace corvanta::platform {

namespace {

// Opens the text that check_hello_reply builds and is also the prefix by which probe_daemon_status
// recognises a mismatch, so both must keep using this constant.
constexpr std::string_view kIncompatible = "Incompatible Corvanta daemon";
constexpr std::string_view kUnreachable = "The daemon could not be reached.";
constexpr size_t kProbeTextLimit = 512;

CliError truncated() { return CliError{"Truncated or oversized control response", std::nullopt}; }

CliError cli_line_error(const control::LineError& error) {
  switch (error.kind) {
    case control::LineError::Kind::Os:
      // A socket time-out reports "would block"; say what it means.
      return CliError{os_error_text(error.timed_out() ? ETIMEDOUT : error.os.code), std::nullopt};
    // A peer that hangs up in the middle of a line and a line beyond the limit leave the caller
    // with the same thing, a reply that can't be used, so they share one text.
    case control::LineError::Kind::Closed:
    case control::LineError::Kind::TooLong: return truncated();
    case control::LineError::Kind::NothingWritten: return CliError{"failed to write whole buffer", std::nullopt};
  }
  // Reached only if `kind` holds none of the listed values. With no `default` in the switch,
  // compiler warnings can still point out a newly added kind.
  return truncated();
}

// The name becomes one component of the socket path, so "/" and "." are refused, and with them
// "..". An empty name would drop its component and yield peer/control.sock. The comparisons use
// plain ASCII ranges and don't depend on the locale.
bool valid_cli_instance(std::string_view instance) {
  if (instance.empty() || instance.size() > 128) return false;
  for (char c : instance) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Null when the reply is not an object or has no "kind", so callers test the pointer before they
// compare. The string belongs to `reply` and must not be used after it is gone.
const std::string* kind_of(const json::Value& reply) {
  const json::Value* kind = reply.is_object() ? reply.find("kind") : nullptr;
  return kind ? kind->as_string() : nullptr;
}

const std::string* message_of(const json::Value& reply) {
  const json::Value* message = reply.is_object() ? reply.find("message") : nullptr;
  return message ? message->as_string() : nullptr;
}

}  // namespace

CliResult<std::string> cli_control_socket_path(std::string_view instance, const EnvLookup& env) {
  if (!valid_cli_instance(instance)) return std::unexpected(CliError{"Invalid instance name", std::nullopt});
  // A missing HOME gets its own text here. One that is set but relative passes this test and is
  // refused by user_paths below, with that function's words.
  if (!env("HOME")) return std::unexpected(CliError{"HOME is not set", std::nullopt});
  auto paths = user_paths(env);
  if (!paths) return std::unexpected(CliError{paths.error().text(), std::nullopt});
  return (paths->root / "peer" / std::string(instance) / "control.sock").string();
}

CliResult<CliConnection> connect_daemon(std::string_view socket_path, const Clock& clock) {
  // Taken before the connect, so time spent connecting is no longer there for later steps: if the
  // connect takes 2 s, `hello` and the request share the remaining 3 s.
  Clock::Instant deadline = clock.now() + kCliBudget;
  control::ControlEndpoint endpoint{std::string(socket_path), kCliBudget, ::geteuid()};
  auto socket = control::checked_connect(endpoint, clock);
  if (!socket) {
    // A daemon that is not there is told by the system's own words ("No such
    // file or directory"), which say more than a classification would.
    control::ConnectError failure = control::ConnectError::classify(socket.error());
    std::string cause = failure.kind == control::ConnectError::Kind::NotRunning
                            ? socket.error().text()
                            : control::connect_error_to_control_error(failure).text();
    return std::unexpected(CliError{"Cannot reach the Corvanta daemon at " + std::string(socket_path) +
                                        ". Start your mesh with the Corvanta CLI.",
                                    std::move(cause)});
  }
  CliConnection connection(std::move(*socket), kCliLineLimits, clock, deadline);
  TRY(write_request_line(connection, json::Value::object({{"method", "hello"}})));
  json::Value hello = TRY(read_reply_line(connection));
  TRY(check_hello_reply(hello));
  return connection;
}

// Success means that the line was written, not that the daemon acted on it. The answer must be
// fetched with read_reply_line on the same connection.
CliResult<void> write_request_line(CliConnection& connection, const json::Value& request) {
  auto written = connection.write_line(json::write_sorted(request));
  if (!written) return std::unexpected(cli_line_error(written.error()));
  return {};
}

CliResult<json::Value> read_reply_line(CliConnection& connection, size_t limit) {
  auto line = connection.read_line(limit);
  if (!line) return std::unexpected(cli_line_error(line.error()));
  auto value = json::parse(*line, {.refuse_byte_order_mark = true});
  if (!value) return std::unexpected(CliError{value.error().message, std::nullopt});
  return std::move(*value);
}

CliResult<void> check_hello_reply(const json::Value& reply) {
  const std::string* kind = kind_of(reply);
  const json::Value* version = reply.is_object() ? reply.find("protocol_version") : nullptr;
  // The kind is tested before the value is read as a number, so 5.0 and "5" don't count as version
  // 5.
  bool is_five = version && version->kind() == json::Kind::UInt && version->as_u64() == 5u;
  if (kind && *kind == "hello" && is_five) return {};
  // The version is written back as JSON, so a string shows its quotes and an absent one reads
  // "null". A reply of the wrong kind with version 5 yields "expected control protocol 5, received
  // 5".
  return std::unexpected(CliError{std::string(kIncompatible) + ": expected control protocol 5, received " +
                                      (version ? json::write(*version) : std::string("null")),
                                  std::nullopt});
}

CliResult<json::Value> daemon_request(std::string_view socket_path, std::string_view method, const Clock& clock) {
  CliConnection connection = TRY(connect_daemon(socket_path, clock));
  TRY(write_request_line(connection, json::Value::object({{"method", method}})));
  // Without the second argument the read would stop at 1048576 bytes and refuse a long peer list.
  // The maximum keeps that figure as the floor for methods whose own limit is lower.
  json::Value reply = TRY(read_reply_line(connection, std::max(kCliMaxReplyBytes, control::reply_limit_for_method(method))));
  if (const std::string* kind = kind_of(reply); kind && *kind == "error") {
    const std::string* message = message_of(reply);
    return std::unexpected(CliError{message ? *message : std::string("Daemon request failed"), std::nullopt});
  }
  return reply;
}

Expected<json::Value, std::string> probe_daemon_status(const UserPaths& paths, std::string_view instance,
                                                       const Clock& clock) {
  auto path = instance_control_socket_path(paths, instance);
  if (!path) return std::unexpected(std::string(kUnreachable));
  auto connection = connect_daemon(*path, clock);
  if (!connection) {
    const std::string& message = connection.error().message;
    // The mismatch is the one connect failure passed on in words, because the daemon did answer.
    // It is told apart by its text alone, as CliError carries no code.
    if (message.starts_with(kIncompatible)) return std::unexpected(truncate_text(message, kProbeTextLimit));
    return std::unexpected(std::string(kUnreachable));
  }
  if (!write_request_line(*connection, json::Value::object({{"method", "status"}}))) {
    return std::unexpected(std::string(kUnreachable));
  }
  auto reply = read_reply_line(*connection);
  if (!reply) return std::unexpected(std::string(kUnreachable));
  if (const std::string* kind = kind_of(*reply); kind && *kind == "error") {
    const std::string* message = message_of(*reply);
    return std::unexpected(
        truncate_text(message ? *message : "The daemon could not answer the status request.", kProbeTextLimit));
  }
  return std::move(*reply);
}

control::ConsentReply send_consent_request(std::string_view socket_path, const json::Value& request,
                                           const Clock& clock) {
  auto connection = connect_daemon(socket_path, clock);
  if (!connection) {
    const CliError& error = connection.error();
    std::string text = error.cause ? error.message + " (" + *error.cause + ")" : error.message;
    return control::consent_reply::NotSent{truncate_text(text, control::kConsentMessageLimit)};
  }
  // A failed write may already have delivered part of the line, so from here on the result is
  // NoAnswer: the caller can't conclude that the daemon saw nothing.
  if (!write_request_line(*connection, request)) return control::consent_reply::NoAnswer{};
  auto reply = read_reply_line(*connection);
  if (!reply) return control::consent_reply::NoAnswer{};
  return control::parse_consent_reply(*reply);
}

control::ConsentReply send_desktop_consent(const UserPaths& paths, std::string_view instance,
                                           const json::Value& request, const Clock& clock) {
  auto path = instance_control_socket_path(paths, instance);
  // No path could be formed, so nothing was sent and NotSent holds without a connection attempt.
  if (!path) return control::consent_reply::NotSent{std::string(kUnreachable)};
  return send_consent_request(*path, request, clock);
}

}  // namespace corvanta::platform
