#include "core/config/config_error.hpp"

namespace corvanta::config {

std::string ConfigError::text() const {
  auto quoted = [&](const char* before, const char* after) { return before + value + after; };
  switch (kind) {
    case Kind::Conflict:
      return "Settings conflict with changes made outside this editor: " + value;
    case Kind::LockFailed:
      return "couldn't lock mesh configuration: " + value;
    case Kind::InstanceBusy:
      return quoted("peer instance '", "' is busy");
    case Kind::InvalidInstance:
      return quoted("invalid peer instance '", "'");
    case Kind::InstanceAlreadyExists:
      return quoted("peer instance '", "' already exists");
    case Kind::InstanceMissing:
      return quoted("peer instance '", "' does not exist");
    case Kind::MembershipChanged:
      return quoted("The membership for peer instance '", "' changed. Reload before saving Settings.");
    case Kind::RendezvousRequired:
      return quoted("peer instance '", "' needs at least one rendezvous endpoint");
    case Kind::InvalidExposePorts:
      return "Expose ports: " + value;
    case Kind::InvalidAccess:
      return value;
    case Kind::LegacyInstance:
      return quoted("peer instance '",
                    "' has no member list; make this PC the owner or rejoin with an invite first");
    case Kind::Io:
      return "mesh configuration " + value + ": " + message;
  }
  return value;
}

}  // namespace corvanta::config
