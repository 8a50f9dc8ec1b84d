#pragma once
// One control conversation on a connected socket: request lines written and
// reply lines read under one deadline fixed when the conversation began, with
// at most 262144 bytes read for any one reply.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/control/control_error.hpp"
#include "core/control/control_reply.hpp"
#include "core/control/control_request.hpp"
#include "core/control/status_tap.hpp"

namespace corvanta::control {

inline constexpr uint32_t kControlProtocolVersion = 5;
inline constexpr size_t kReplyChunkBytes = 4096;

// Bytes read but not yet returned as a line, and the count of the reply
// being read (reset with every line returned).
struct ReplyBuffer {
  std::string pending;
  uint64_t bytes_read = 0;

  // The next complete line without its line feed, made valid UTF-8.
  std::optional<std::string> take_line();
  // Adds a chunk read from the socket; refuses a reply past the size limit.
  std::expected<void, ControlError> add_chunk(std::string_view chunk);
};

struct ControlConnection {
  OwnedFd socket;
  const Clock* clock = &SystemClock::instance();
  Clock::Instant deadline{};
  ReplyBuffer buffer;
  std::shared_ptr<StatusTap> status_tap;  // only on a refresh's shared connection
  bool broken = false;

  ControlConnection(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                    std::shared_ptr<StatusTap> tap = nullptr)
      : socket(std::move(socket)), clock(&clock), deadline(deadline), status_tap(std::move(tap)) {}
};

// A read or write failure in control terms: time-outs become TimedOut, other
// failures Io("<operation>: <text>").
ControlError control_io_error(const IoError& error, std::string_view operation);

std::expected<void, ControlError> write_control_request(ControlConnection& connection, std::string_view request);
std::expected<std::string, ControlError> read_control_reply(ControlConnection& connection);

// One read of at most `buffer.size()` bytes within the connection's deadline;
// a tap sees exactly the bytes read.
IoResult<size_t> read_before_deadline(ControlConnection& connection, std::span<char> buffer);

// Decodes a `hello` reply line: protocol 5 passes, another version is a
// mismatch, any other reply is malformed.
std::expected<void, ControlError> check_hello_line(std::string_view line);

std::expected<void, ControlError> control_hello(ControlConnection& connection);

// One request and its decoded reply on an open conversation; an "error"
// reply becomes the Daemon error.
std::expected<ControlReply, ControlError> connection_request(ControlConnection& connection,
                                                             const ControlRequest& request);

// hello, then one request, on a fresh socket that is closed before returning.
std::expected<ControlReply, ControlError> exchange_once(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                                                        const ControlRequest& request);

}  // namespace corvanta::control
