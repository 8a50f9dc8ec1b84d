/*
 * Builds an instance's starting record: its name, with defaults for anything else.
 */
#include "core/config/peer_settings.hpp"

namespace corvanta::config {

PeerSettings default_peer_settings(std::string_view instance) { return PeerSettings{std::string(instance)}; }

}  // namespace corvanta::config
