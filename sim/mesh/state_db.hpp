#pragma once
// state.db: the daemon's SQLite database; the application reads the ids and
// names of the mesh's peers from its `peers` table.

#include <string>
#include <utility>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::sim {

// Replaces the rows of `peers` (peer_id, display_name) in one transaction.
Expected<void, std::string> write_peer_names(const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& peers);

}  // namespace corvanta::sim
