#pragma once
// One control conversation on a connected socket: request lines written and
// reply lines read under one deadline fixed when the conversation began, each
// reply line within its request's limit (262144 bytes with its line feed, more
// for the peer and member lists).

#include <memory>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/control/control_error.hpp"
#include "core/control/control_reply.hpp"
#include "core/control/control_request.hpp"
#include "core/control/line_connection.hpp"
#include "core/control/reply_memo.hpp"
#include "core/control/status_tap.hpp"

namespace corvanta::control {

inline constexpr uint32_t kControlProtocolVersion = 5;
inline constexpr LineLimits kControlLineLimits{.chunk_bytes = 4096, .max_line_bytes = kMaxReplyBytes};

struct ControlConnection {
  LineConnection line;
  bool broken = false;
  // The daemon's last lists, across conversations (a refresh's shared connection has one).
  std::shared_ptr<ReplyMemo> memo;

  // A tap (only on a refresh's shared connection) sees every byte read.
  ControlConnection(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                    std::shared_ptr<StatusTap> tap = nullptr, std::shared_ptr<ReplyMemo> memo = nullptr);
};

// A read or write failure in control terms: time-outs become TimedOut, other
// failures Io("<operation>: <text>").
ControlError control_io_error(const IoError& error, std::string_view operation);
// The same for every failure of a line connection: the peer closing is
// ConnectionClosed, a write that takes nothing Io("write: connection closed"),
// a line past the limit Io("response exceeds <limit> bytes").
ControlError control_line_error(const LineError& error, std::string_view operation,
                                size_t limit = kMaxReplyBytes);

// A reply line as text: invalid UTF-8 sequences become U+FFFD.
std::string reply_text(std::string line);

Expected<void, ControlError> write_control_request(ControlConnection& connection, std::string_view request);
Expected<std::string, ControlError> read_control_reply(ControlConnection& connection,
                                                           size_t limit = kMaxReplyBytes);

// Decodes a `hello` reply line: protocol 5 passes, another version is a
// mismatch, any other reply is malformed.
Expected<void, ControlError> check_hello_line(std::string_view line);

Expected<void, ControlError> control_hello(ControlConnection& connection);

// One request and its decoded reply on an open conversation; an "error"
// reply becomes the Daemon error. A list line equal to the last one the
// connection's memo holds is not decoded again.
Expected<ControlReply, ControlError> connection_request(ControlConnection& connection,
                                                        const ControlRequest& request);

// hello, then one request, on a fresh socket that is closed before returning.
Expected<ControlReply, ControlError> exchange_once(OwnedFd socket, const Clock& clock, Clock::Instant deadline,
                                                   const ControlRequest& request);

}  // namespace corvanta::control
