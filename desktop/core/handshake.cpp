/*
 * Runs the text phase of a desktop connection and sorts its result into outcomes. desktop_hello
 * writes the hello line, checks the version in the reply, and only then sends the request and
 * reads lines until one is not `info`. All reads go through read_json_line, which shares the
 * connection's buffer and read position with whatever reads next, so bytes after the last line
 * stay there. Failures travel as HandshakeError, and the two desktop_open_outcome overloads reduce
 * a reply or an error to one outcome.
 */
#include "desktop/core/handshake.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "core/base/json.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::desktop {
namespace {

constexpr size_t kLineReadBlock = 4096;
constexpr std::string_view kHelloLine = "{\"method\":\"hello\"}\n";

// The order is part of the contract: desktop_open_outcome casts index + 1 to DesktopOpenOutcome,
// so "self" at 0 becomes SelfPeer and "direct_only_remote" at 3 becomes DirectOnlyRemote.
// Reordering either list alone would mislabel refusals.
constexpr std::array<std::string_view, 8> kRefusalCodes = {
    "self", "no_session", "direct_only_local", "direct_only_remote", "refused", "unreachable", "protocol", "pairing",
};

// Reset and broken pipe both mean the peer is gone. A socket read that runs into its timeout
// reports EAGAIN, so that counts as a timeout here. Other errors keep their text.
HandshakeError from_io(const IoError& error) {
  switch (error.code) {
    case ECONNRESET:
    case EPIPE: return {HandshakeError::Kind::Closed, 0, {}};
    case EAGAIN:
    case ETIMEDOUT: return {HandshakeError::Kind::TimedOut, 0, {}};
    default: return HandshakeError::io(error.text());
  }
}

// The number in the text repeats kMaxReplyLine; change both together.
HandshakeError line_too_long() { return HandshakeError::io("response exceeds 262144 bytes"); }

// Sends the bytes as they are, so the caller's line must already end in its line feed.
Expected<void, HandshakeError> write_line(DesktopConnection& connection, std::string_view line) {
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  if (auto written = write_all_cancellable(*connection.socket, bytes); !written) {
    return std::unexpected(from_io(written.error()));
  }
  return {};
}

// A sign, a decimal point or an exponent makes this false, and so does empty text.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The hello reply is checked more strictly than later lines: its version must
// be a non-negative integer that fits 32 bits.
Expected<void, HandshakeError> check_hello_reply(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::unexpected(HandshakeError::malformed());
  const json::Value* kind = parsed->find("kind");
  const std::string* kind_text = kind ? kind->as_string() : nullptr;
  if (!kind_text || *kind_text != "hello") return std::unexpected(HandshakeError::malformed());
  const json::Value* version = parsed->find("protocol_version");
  std::optional<uint64_t> number = version ? version->as_u64() : std::nullopt;
  // 18446744073709551616 does not fit as_u64 and arrives as a Float, but its text is all digits,
  // so it is malformed. 5.0, 5e0, -5 and "5" fall through to incompatible with version 0.
  if (!number && version && version->kind() == json::Kind::Float && is_digits(version->number_text())) {
    return std::unexpected(HandshakeError::malformed());  // an integer even beyond 64 bits
  }
  if (!number) return std::unexpected(HandshakeError::incompatible(0));
  // Must precede the cast below, which would turn 4294967296 into 0.
  if (*number > UINT32_MAX) return std::unexpected(HandshakeError::malformed());
  if (*number != kDesktopProtocolVersion) {
    return std::unexpected(HandshakeError::incompatible(static_cast<uint32_t>(*number)));
  }
  return {};
}

}  // namespace

std::string_view open_outcome_name(DesktopOpenOutcome outcome) {
  switch (outcome) {
    case DesktopOpenOutcome::Open: return "Open";
    case DesktopOpenOutcome::SelfPeer: return "SelfPeer";
    case DesktopOpenOutcome::NoSession: return "NoSession";
    case DesktopOpenOutcome::DirectOnlyLocal: return "DirectOnlyLocal";
    case DesktopOpenOutcome::DirectOnlyRemote: return "DirectOnlyRemote";
    case DesktopOpenOutcome::Refused: return "Refused";
    case DesktopOpenOutcome::Unreachable: return "Unreachable";
    case DesktopOpenOutcome::ProtocolViolation: return "ProtocolViolation";
    case DesktopOpenOutcome::Pairing: return "Pairing";
    case DesktopOpenOutcome::Unrecognized: return "Unrecognized";
    case DesktopOpenOutcome::DaemonIncompatible: return "DaemonIncompatible";
    case DesktopOpenOutcome::TransportLost: return "TransportLost";
  }
  return "Unrecognized";
}

std::optional<uint8_t> refusal_code_index(std::string_view code) {
  for (size_t i = 0; i < kRefusalCodes.size(); ++i) {
    if (kRefusalCodes[i] == code) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

// Looks for a line feed in the buffered bytes and reads another block whenever there is none.
// Consumed bytes are dropped only before a read, so several lines that arrived together are served
// without touching the socket.
Expected<std::string, HandshakeError> read_json_line(DesktopConnection& connection) {
  size_t scanned = 0;  // unconsumed bytes already known to hold no line feed
  for (;;) {
    const uint8_t* start = connection.buffer.data() + connection.read_position;
    size_t buffered = connection.buffered();
    const void* feed = buffered > scanned ? std::memchr(start + scanned, '\n', buffered - scanned) : nullptr;
    if (feed) {
      size_t length = static_cast<const uint8_t*>(feed) - start;
      // The length excludes the line feed, so the longest accepted line has 262143 bytes.
      if (length >= kMaxReplyLine) return std::unexpected(line_too_long());
      std::string line = utf8::lossy(std::string_view(reinterpret_cast<const char*>(start), length));
      connection.read_position += length + 1;
      return line;
    }
    // With no line feed in 262144 bytes the line is already too long; stopping here bounds the
    // buffer against an endless line.
    if (buffered >= kMaxReplyLine) return std::unexpected(line_too_long());
    // Counted from the read position, so it stays right after the erase below moves that position
    // to 0.
    scanned = buffered;

    connection.buffer.erase(connection.buffer.begin(),
                            connection.buffer.begin() + static_cast<ptrdiff_t>(connection.read_position));
    connection.read_position = 0;
    size_t kept = connection.buffer.size();
    connection.buffer.resize(kept + kLineReadBlock);
    auto n = connection.socket->read_some(std::span(connection.buffer).subspan(kept));
    // Shrinks back to the bytes really received, and does so before the error returns, so the
    // buffer never keeps the padding of a failed read.
    connection.buffer.resize(kept + (n ? *n : 0));
    if (!n) return std::unexpected(from_io(n.error()));
    // Zero bytes is the end of the stream; an unfinished line is not returned.
    if (*n == 0) return std::unexpected(HandshakeError{HandshakeError::Kind::Closed, 0, {}});
  }
}

// JSON escaping keeps a quote or line feed inside an id from ending the string or the request line
// early.
std::string desktop_open_request(std::string_view peer_id, std::string_view pairing) {
  return json::write_sorted(json::Value::object({
             {"method", "desktop"},
             {"pairing", pairing},
             {"peer_id", peer_id},
         })) +
         "\n";
}

std::string desktop_audio_request(std::string_view pairing) {
  return json::write_sorted(json::Value::object({{"method", "desktop_audio"}, {"pairing", pairing}})) + "\n";
}

// Each TRY returns the first error at once, so the request is not sent unless the hello reply
// passed.
Expected<DesktopReply, HandshakeError> desktop_hello(DesktopConnection& connection, std::string_view request) {
  TRY(write_line(connection, kHelloLine));
  TRY(check_hello_reply(TRY(read_json_line(connection))));
  TRY(write_line(connection, request));
  for (;;) {
    auto reply = control::decode_desktop_first_line(TRY(read_json_line(connection)));
    if (!reply) return std::unexpected(HandshakeError::malformed());
    if (auto* info = std::get_if<control::desktop_line::Info>(&*reply)) {
      // An `info` without a relay leaves the earlier one in place.
      if (info->relay) connection.relay = std::move(info->relay);
      continue;
    }
    if (std::holds_alternative<control::desktop_line::Ok>(*reply)) connection.granted = true;
    return std::move(*reply);
  }
}

DesktopOpenOutcome desktop_open_outcome(const DesktopReply& reply) {
  if (std::holds_alternative<control::desktop_line::Ok>(reply)) return DesktopOpenOutcome::Open;
  if (auto* refused = std::get_if<control::desktop_line::Refused>(&reply)) {
    // A refusal without a code, or with one not in the table, is Unrecognized.
    auto index = refused->code ? refusal_code_index(*refused->code) : std::nullopt;
    return index ? static_cast<DesktopOpenOutcome>(*index + 1) : DesktopOpenOutcome::Unrecognized;
  }
  // A second hello, an error reply or an unknown kind lands here.
  return DesktopOpenOutcome::DaemonIncompatible;
}

DesktopOpenOutcome desktop_open_outcome(const HandshakeError& error) {
  switch (error.kind) {
    case HandshakeError::Kind::Incompatible:
    case HandshakeError::Kind::Malformed: return DesktopOpenOutcome::DaemonIncompatible;
    // Closed, TimedOut and Io say nothing about the daemon's version, so they count as transport
    // loss.
    default: return DesktopOpenOutcome::TransportLost;
  }
}

}  // namespace corvanta::desktop
