#include "core/control/control_connection.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "core/base/socket_timeout.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::control {

namespace {

const IoError kDeadlinePassed{ETIMEDOUT, "control deadline"};

Clock::Duration time_left(const ControlConnection& connection) {
  return Deadline(*connection.clock, connection.deadline).remaining();
}

}  // namespace

std::optional<std::string> ReplyBuffer::take_line() {
  size_t end = pending.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string_view bytes = std::string_view(pending).substr(0, end);
  std::string line;
  if (!utf8::is_valid(bytes)) {
    line = utf8::lossy(bytes);
    pending.erase(0, end + 1);
  } else if (end + 1 == pending.size()) {
    // The usual case, one reply per read: hand over the buffer instead of copying it.
    line = std::exchange(pending, std::string());
    line.resize(end);
  } else {
    line.assign(bytes);
    pending.erase(0, end + 1);
  }
  bytes_read = 0;
  return line;
}

std::expected<void, ControlError> ReplyBuffer::add_chunk(std::string_view chunk) {
  bytes_read += chunk.size();
  if (bytes_read > kMaxReplyBytes) {
    return std::unexpected(ControlError::io("response exceeds " + std::to_string(kMaxReplyBytes) + " bytes"));
  }
  pending.append(chunk);
  return {};
}

ControlError control_io_error(const IoError& error, std::string_view operation) {
  if (error.code == EAGAIN || error.code == EWOULDBLOCK || error.code == ETIMEDOUT) return ControlError::timed_out();
  return ControlError::io(with_context(operation, error.text()));
}

std::expected<void, ControlError> write_control_request(ControlConnection& connection, std::string_view request) {
  std::string line(request);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    Clock::Duration left = time_left(connection);
    if (left <= Clock::Duration::zero()) return std::unexpected(control_io_error(kDeadlinePassed, "write"));
    if (auto set = set_socket_timeout(connection.socket.get(), SO_SNDTIMEO, left); !set) {
      return std::unexpected(control_io_error(set.error(), "write"));
    }
    ssize_t written = ::send(connection.socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (written == 0) return std::unexpected(ControlError::io("write: connection closed"));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(control_io_error(IoError::last(), "write"));
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  if (time_left(connection) <= Clock::Duration::zero()) {
    return std::unexpected(control_io_error(kDeadlinePassed, "write"));
  }
  return {};
}

IoResult<size_t> read_before_deadline(ControlConnection& connection, std::span<char> buffer) {
  Clock::Duration left = time_left(connection);
  if (left <= Clock::Duration::zero()) return io_fail(kDeadlinePassed);
  TRY(set_socket_timeout(connection.socket.get(), SO_RCVTIMEO, left));
  ssize_t received = ::recv(connection.socket.get(), buffer.data(), buffer.size(), 0);
  if (received < 0) return io_last();
  auto count = static_cast<size_t>(received);
  if (connection.status_tap && count > 0) connection.status_tap->feed(std::string_view(buffer.data(), count));
  return count;
}

std::expected<std::string, ControlError> read_control_reply(ControlConnection& connection) {
  std::array<char, kReplyChunkBytes> chunk;
  while (true) {
    if (auto line = connection.buffer.take_line()) return std::move(*line);
    auto received = read_before_deadline(connection, chunk);
    if (!received) {
      if (received.error().code == EINTR) continue;
      return std::unexpected(control_io_error(received.error(), "read"));
    }
    if (*received == 0) return std::unexpected(ControlError::connection_closed());
    TRY(connection.buffer.add_chunk(std::string_view(chunk.data(), *received)));
  }
}

std::expected<void, ControlError> check_hello_line(std::string_view line) {
  ControlReply reply = TRY(decode_control_reply(line));
  const auto* hello = std::get_if<reply::Hello>(&reply);
  if (!hello) return std::unexpected(ControlError::malformed_response());
  if (hello->protocol_version != kControlProtocolVersion) {
    return std::unexpected(ControlError::protocol_mismatch(hello->protocol_version));
  }
  return {};
}

std::expected<void, ControlError> control_hello(ControlConnection& connection) {
  TRY(write_control_request(connection, encode_control_request(request::Hello{})));
  std::string line = TRY(read_control_reply(connection));
  return check_hello_line(line);
}

std::expected<ControlReply, ControlError> connection_request(ControlConnection& connection,
                                                             const ControlRequest& request) {
  TRY(write_control_request(connection, encode_control_request(request)));
  std::string line = TRY(read_control_reply(connection));
  ControlReply reply = TRY(decode_control_reply(line));
  if (auto* error = std::get_if<reply::Error>(&reply)) {
    return std::unexpected(ControlError::daemon(std::move(error->message), error->code));
  }
  return reply;
}

std::expected<ControlReply, ControlError> exchange_once(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                                                        const ControlRequest& request) {
  ControlConnection connection(std::move(socket), clock, deadline);
  TRY(control_hello(connection));
  return connection_request(connection, request);
}

}  // namespace corvanta::control
