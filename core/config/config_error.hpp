#pragma once
// The error of the configuration layer; each variant has a fixed user text.

#include <string>
#include <variant>

#include "core/config/config_key_group.hpp"

namespace corvanta::config {

struct ConfigConflict {
  ConfigKeyGroups fields;
  friend bool operator==(const ConfigConflict&, const ConfigConflict&) = default;
};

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
  std::string value;    // the instance name or error text the variant carries; the path for Io
  std::string message;  // Io only
  ConfigConflict conflict;

  static ConfigError conflicting(ConfigConflict conflict) { return {Kind::Conflict, {}, {}, std::move(conflict)}; }
  static ConfigError lock_failed(std::string text) { return {Kind::LockFailed, std::move(text), {}, {}}; }
  static ConfigError instance_busy(std::string name) { return {Kind::InstanceBusy, std::move(name), {}, {}}; }
  static ConfigError invalid_instance(std::string name) { return {Kind::InvalidInstance, std::move(name), {}, {}}; }
  static ConfigError already_exists(std::string name) { return {Kind::InstanceAlreadyExists, std::move(name), {}, {}}; }
  static ConfigError instance_missing(std::string name) { return {Kind::InstanceMissing, std::move(name), {}, {}}; }
  static ConfigError membership_changed(std::string name) { return {Kind::MembershipChanged, std::move(name), {}, {}}; }
  static ConfigError rendezvous_required(std::string name) { return {Kind::RendezvousRequired, std::move(name), {}, {}}; }
  static ConfigError invalid_expose_ports(std::string text) { return {Kind::InvalidExposePorts, std::move(text), {}, {}}; }
  static ConfigError invalid_access(std::string text) { return {Kind::InvalidAccess, std::move(text), {}, {}}; }
  static ConfigError legacy_instance(std::string name) { return {Kind::LegacyInstance, std::move(name), {}, {}}; }
  static ConfigError io(std::string path, std::string message) { return {Kind::Io, std::move(path), std::move(message), {}}; }

  // The text shown to the user.
  std::string text() const;
  // The debugging form: the variant and its contents.
  std::string debug() const;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace corvanta::config
