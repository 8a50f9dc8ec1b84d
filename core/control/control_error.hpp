#pragma once
// The error of every control exchange; `text()` is what callers show or log.

#include <cstdint>
#include <optional>
#include <string>

namespace corvanta::control {

struct ControlError {
  enum class Kind { NotResponding, ProtocolMismatch, ConnectionClosed, MalformedResponse, Io, TimedOut, Daemon };

  Kind kind = Kind::MalformedResponse;
  uint32_t protocol_version = 0;  // ProtocolMismatch: the daemon's version
  std::string message;            // Io: the text; Daemon: the reply's message
  std::optional<int32_t> code;    // Daemon: the reply's code, never shown

  static ControlError not_responding() { return {Kind::NotResponding}; }
  static ControlError protocol_mismatch(uint32_t version) { return {Kind::ProtocolMismatch, version}; }
  static ControlError connection_closed() { return {Kind::ConnectionClosed}; }
  static ControlError malformed_response() { return {Kind::MalformedResponse}; }
  static ControlError io(std::string text) { return {Kind::Io, 0, std::move(text)}; }
  static ControlError timed_out() { return {Kind::TimedOut}; }
  static ControlError daemon(std::string message, std::optional<int32_t> code) {
    return {Kind::Daemon, 0, std::move(message), code};
  }

  std::string text() const;

  friend bool operator==(const ControlError&, const ControlError&) = default;
};

}  // namespace corvanta::control
