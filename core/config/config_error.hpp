#pragma once
// The error of the configuration layer, shown to the user through its text.
// Every variant carries one text value (the instance name, the error text or,
// for a conflict, the brace-enclosed list of conflicting groups); Io carries
// a path and a message.

#include <string>

namespace corvanta::config {

struct ConfigError {
  enum class Kind {
    Conflict,
    LockFailed,
    InstanceBusy,
    InvalidInstance,
    InstanceAlreadyExists,
    InstanceMissing,
    MembershipChanged,
    RendezvousRequired,
    InvalidExposePorts,
    InvalidAccess,
    LegacyInstance,
    Io,
  };
  Kind kind;
  std::string value;    // the instance name or error text; the path for Io
  std::string message;  // Io only

  static ConfigError lock_failed(std::string text) { return {Kind::LockFailed, std::move(text), {}}; }
  static ConfigError invalid_instance(std::string name) { return {Kind::InvalidInstance, std::move(name), {}}; }
  static ConfigError io(std::string path, std::string message) {
    return {Kind::Io, std::move(path), std::move(message)};
  }

  std::string text() const;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace corvanta::config
