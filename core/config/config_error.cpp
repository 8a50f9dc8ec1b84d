/*
 * Turns a configuration error into words, once for the user and once as a structured form for
 * diagnosis. Both forms branch on the kind, which decides the fields that carry meaning. A
 * conflict is described by its groups, Io by a path and a message, and the remaining kinds by the
 * single value.
 */
#include "core/config/config_error.hpp"

#include "core/base/json.hpp"

namespace corvanta::config {
namespace {

// The quotes are added here, so prefixes end in a space and suffixes begin with one where needed.
std::string quoted_name(std::string_view prefix, const std::string& name, std::string_view suffix) {
  return std::string(prefix) + "'" + name + "'" + std::string(suffix);
}

}  // namespace

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::Conflict:
      return "Settings conflict with changes made outside this editor: " + format_group_list(conflict.fields);
    case Kind::LockFailed: return "couldn't lock mesh configuration: " + value;
    case Kind::InstanceBusy: return quoted_name("peer instance ", value, " is busy");
    case Kind::InvalidInstance: return quoted_name("invalid peer instance ", value, "");
    case Kind::InstanceAlreadyExists: return quoted_name("peer instance ", value, " already exists");
    case Kind::InstanceMissing: return quoted_name("peer instance ", value, " does not exist");
    case Kind::MembershipChanged:
      return quoted_name("The membership for peer instance ", value, " changed. Reload before saving Settings.");
    case Kind::RendezvousRequired:
      return quoted_name("peer instance ", value, " needs at least one rendezvous endpoint");
    case Kind::InvalidExposePorts: return "Expose ports: " + value;
    case Kind::InvalidAccess: return value;
    case Kind::LegacyInstance:
      return quoted_name("peer instance ", value,
                         " has no member list; make this PC the owner or rejoin with an invite first");
    case Kind::Io: return "mesh configuration " + value + ": " + message;
  }
  // Reached only for a number outside the enum. Without a default case, compilers can warn when a
  // new kind is not handled.
  return {};
}

std::string ConfigError::debug() const {
  // Indexed by the numeric kind, so the names must keep the order of the enum: Conflict is 0 and
  // Io is 11. A kind inserted in the middle needs its name at the same place.
  static constexpr const char* kNames[] = {
      "Conflict",          "LockFailed",         "InstanceBusy",       "InvalidInstance",
      "InstanceAlreadyExists", "InstanceMissing", "MembershipChanged", "RendezvousRequired",
      "InvalidExposePorts", "InvalidAccess",      "LegacyInstance",     "Io"};
  std::string name = kNames[static_cast<size_t>(kind)];
  if (kind == Kind::Conflict) return name + "(ConfigConflict { fields: " + format_group_list(conflict.fields) + " })";
  // JSON quoting escapes quotes and control characters, so the text cannot break the form.
  if (kind == Kind::Io) return "Io { path: " + json::quote(value) + ", message: " + json::quote(message) + " }";
  return name + "(" + json::quote(value) + ")";
}

}  // namespace corvanta::config
