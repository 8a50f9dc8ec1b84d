#pragma once
// The PeerSettings fields that make up each settings group: the one place
// that says which field belongs where, for comparing and copying by group.

#include "core/config/config_key_group.hpp"
#include "core/config/peer_settings.hpp"

namespace corvanta::config {

// True when `a` and `b` hold equal values in every field of `group`; the
// password group holds no field of the record and always agrees.
bool group_equal(ConfigKeyGroup group, const PeerSettings& a, const PeerSettings& b);

// Copies the fields of `group` from `from` into `into`. The mesh name group
// copies the name alone: its revision is the file's business.
void take_group(ConfigKeyGroup group, PeerSettings& into, const PeerSettings& from);

}  // namespace corvanta::config
