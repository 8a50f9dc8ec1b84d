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
  std::string value;  // path, for Io
  std::string message;  // Io only

  static ConfigError io(std::string path, std::string message) {
    return ConfigError{Kind::Io, std::move(path), std::move(message)};
  }

  std::string text() const;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace corvanta::config
