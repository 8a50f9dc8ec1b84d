/*
 * Carries out requests on the control socket as single lines: one line is written, one line is
 * read and decoded. The hello exchange has to come first on a connection; it checks the protocol
 * version, and the request function relies on the caller having done it. Socket and line failures
 * are translated into ControlError on the way up. A connection may also carry a memo, which
 * compares a reply's bytes with those held for the same request and so avoids decoding an
 * unchanged reply again.
 */
#include "core/control/control_connection.hpp"

#include <cerrno>

#include "core/base/utf8.hpp"

namespace corvanta::control {

// The line reader takes over the socket and gets the deadline once, so the hello and the requests
// after it share the same time limit.
ControlConnection::ControlConnection(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                                     std::shared_ptr<StatusTap> tap, std::shared_ptr<ReplyMemo> memo)
    : line(std::move(socket), kControlLineLimits, clock, deadline), memo(std::move(memo)) {
  // The callback owns a share of the tap, so the tap stays alive as long as the callback does.
  // Without a tap no observer is set.
  if (tap) line.observe_reads([tap = std::move(tap)](std::string_view chunk) { tap->feed(chunk); });
}

ControlError control_io_error(const IoError& error, std::string_view operation) {
  // A socket can report an expired wait under any of these codes; they become one timeout error so
  // that callers need not know the errno values.
  if (error.code == EAGAIN || error.code == EWOULDBLOCK || error.code == ETIMEDOUT) return ControlError::timed_out();
  return ControlError::io(with_context(operation, error.text()));
}

// The limit is used only in the message for an overlong line, and the operation names the step
// that failed.
ControlError control_line_error(const LineError& error, std::string_view operation, size_t limit) {
  switch (error.kind) {
    case LineError::Kind::Os: return control_io_error(error.os, operation);
    case LineError::Kind::Closed: return ControlError::connection_closed();
    case LineError::Kind::TooLong:
      return ControlError::io("response exceeds " + std::to_string(limit) + " bytes");
    case LineError::Kind::NothingWritten: return ControlError::io(with_context(operation, "connection closed"));
  }
  return ControlError::io(std::string(operation));
}

// Valid text is passed on unchanged; only a line with invalid UTF-8 is rewritten, so that bad
// bytes do not stop the decoding.
std::string reply_text(std::string line) {
  if (utf8::is_valid(line)) return line;
  return utf8::lossy(line);
}

Expected<void, ControlError> write_control_request(ControlConnection& connection, std::string_view request) {
  auto written = connection.line.write_line(request);
  if (!written) return std::unexpected(control_line_error(written.error(), "write"));
  return {};
}

Expected<std::string, ControlError> read_control_reply(ControlConnection& connection, size_t limit) {
  auto line = connection.line.read_line(limit);
  if (!line) return std::unexpected(control_line_error(line.error(), "read", limit));
  return reply_text(std::move(*line));
}

// Any reply other than a hello, an error reply included, counts as malformed. The version must
// match exactly; a mismatch reports the version the other side sent.
Expected<void, ControlError> check_hello_line(std::string_view line) {
  ControlReply reply = TRY(decode_control_reply(line));
  const auto* hello = std::get_if<reply::Hello>(&reply);
  if (!hello) return std::unexpected(ControlError::malformed_response());
  if (hello->protocol_version != kControlProtocolVersion) {
    return std::unexpected(ControlError::protocol_mismatch(hello->protocol_version));
  }
  return {};
}

Expected<void, ControlError> control_hello(ControlConnection& connection) {
  TRY(write_control_request(connection, encode_control_request(request::Hello{})));
  std::string line = TRY(read_control_reply(connection));
  return check_hello_line(line);
}

Expected<ControlReply, ControlError> connection_request(ControlConnection& connection,
                                                        const ControlRequest& request) {
  TRY(write_control_request(connection, encode_control_request(request)));
  const size_t limit = reply_limit(request);
  // The pointer is null when the connection has no memo or the memo does not keep this kind of
  // request; this one test selects the path for the rest of the function.
  ReplyMemo* memo = connection.memo && ReplyMemo::keeps(request) ? connection.memo.get() : nullptr;
  // Must come before the read, which can then fill a buffer the memo already owns instead of a new
  // one. The line goes back to the memo below.
  if (memo) connection.line.lend_buffer(memo->take_buffer());
  auto line = connection.line.read_line(limit);
  if (!line) return std::unexpected(control_line_error(line.error(), "read", limit));
  if (!memo) {
    ControlReply reply = TRY(decode_control_reply(reply_text(std::move(*line))));
    // An error reply decodes correctly but is not a result, so it is turned into a failed call
    // with the daemon's message and code.
    if (auto* error = std::get_if<reply::Error>(&reply)) {
      return std::unexpected(ControlError::daemon(std::move(error->message), error->code));
    }
    return reply;
  }
  // The line as received is compared: the same bytes give the same text and so the same reply.
  if (std::optional<ControlReply> held = memo->find(request, *line)) {
    // The memo already holds equal bytes, so only the buffer of this line is worth giving back.
    memo->recycle(std::move(*line));
    return std::move(*held);
  }
  json::Document scratch = memo->take_scratch();
  // Only the decoder gets repaired text; the line itself stays as received, because later replies
  // are compared with its raw bytes.
  auto decoded = utf8::is_valid(*line) ? decode_control_reply(*line, scratch)
                                       : decode_control_reply(utf8::lossy(*line), scratch);
  // The scratch document goes back before the result is checked, so the early return on a decoding
  // error does not lose it.
  memo->return_scratch(std::move(scratch));
  // A line that cannot be decoded returns here and so does not reach the memo.
  ControlReply reply = TRY(std::move(decoded));
  memo->keep(request, std::move(*line), reply);
  if (auto* error = std::get_if<reply::Error>(&reply)) {
    return std::unexpected(ControlError::daemon(std::move(error->message), error->code));
  }
  return reply;
}

// Opens a conversation for a single request: the connection lives only for this call and is given
// neither tap nor memo, so nothing is carried over to the next one. A failed hello returns before
// the request is sent.
Expected<ControlReply, ControlError> exchange_once(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                                                   const ControlRequest& request) {
  ControlConnection connection(std::move(socket), clock, deadline);
  TRY(control_hello(connection));
  return connection_request(connection, request);
}

}  // namespace corvanta::control
