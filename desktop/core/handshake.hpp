#pragma once
// The line phase of a desktop connection: prove the control protocol version
// with `hello`, send the open request, read replies until the daemon grants
// or refuses the stream. Binary records follow a grant on the same buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/control/cli_records.hpp"
#include "desktop/core/desktop_connection.hpp"
#include "desktop/core/stream_codes.hpp"

namespace corvanta::desktop {

using DesktopReply = control::DesktopFirstLine;

inline constexpr uint64_t kDesktopProtocolVersion = 5;
inline constexpr size_t kMaxReplyLine = 262144;

struct HandshakeError {
  enum class Kind : uint8_t { Incompatible, Malformed, Closed, TimedOut, Io };
  Kind kind = Kind::Io;
  uint32_t version = 0;  // Incompatible: the version the daemon named (0 when unusable)
  std::string text;      // Io: the error's display text

  static HandshakeError incompatible(uint32_t version) { return {Kind::Incompatible, version, {}}; }
  static HandshakeError malformed() { return {Kind::Malformed, 0, {}}; }
  static HandshakeError io(std::string text) { return {Kind::Io, 0, std::move(text)}; }
  friend bool operator==(const HandshakeError&, const HandshakeError&) = default;
};

// The outcome's name as the transport logs a failed open.
std::string_view open_outcome_name(DesktopOpenOutcome outcome);

// Index of a refusal code ("self" 0 .. "pairing" 7), compared exactly.
std::optional<uint8_t> refusal_code_index(std::string_view code);

// The next line without its line feed, invalid UTF-8 replaced by U+FFFD.
Expected<std::string, HandshakeError> read_json_line(DesktopConnection& connection);

std::string desktop_open_request(std::string_view peer_id, std::string_view pairing);
std::string desktop_audio_request(std::string_view pairing);

// Runs the whole line phase with `request` as the open request line. Returns
// the reply that ended it: `ok` (the connection is then granted), a refusal or
// another unexpected reply.
Expected<DesktopReply, HandshakeError> desktop_hello(DesktopConnection& connection, std::string_view request);

DesktopOpenOutcome desktop_open_outcome(const DesktopReply& reply);
DesktopOpenOutcome desktop_open_outcome(const HandshakeError& error);

}  // namespace corvanta::desktop
