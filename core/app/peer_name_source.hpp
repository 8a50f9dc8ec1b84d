#pragma once
// The peer names a mesh's daemon keeps in its state database. The platform
// reads the database; the core only holds one source per mesh and asks it.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/app/poll_query.hpp"

namespace corvanta::app {

// Peer id to display name.
using PeerNames = std::map<std::string, std::string>;

class PeerNameSource {
 public:
  virtual ~PeerNameSource() = default;
  // Never fails: an unreadable database names nobody.
  virtual PeerNames peer_names() = 0;
};

// Builds the source of one mesh over its `<instance dir>/state.db`.
using PeerNameSourceFactory = std::function<std::shared_ptr<PeerNameSource>(const std::filesystem::path& state_db)>;

inline constexpr std::string_view kStateDbFile = "state.db";

// The source as rows for the status fetch, which adds peers the daemon did not report.
PeerSource peer_rows_from(std::shared_ptr<PeerNameSource> source);

}  // namespace corvanta::app
