#pragma once
// The peer names a mesh's daemon keeps in its state database. The platform
// reads the database; the core only holds one source per mesh and asks it.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/poll_query.hpp"

namespace corvanta::app {

// Peer id to display name.
using PeerNames = std::map<std::string, std::string>;

class PeerNameSource {
 public:
  virtual ~PeerNameSource() = default;
  // Never fails: an unreadable database names nobody.
  virtual PeerNames peer_names() = 0;
  // The same names, shared: a source that can tell its database did not
  // change gives the very names it gave last time.
  virtual std::shared_ptr<const PeerNames> shared_peer_names() {
    return std::make_shared<const PeerNames>(peer_names());
  }

  // The named peers that are neither among `listed` nor `self`, as peer
  // rows (every other field at its default). A refresh whose daemon lists
  // the same peers in the same order as the last one, over the same names,
  // gets the last answer without a search.
  std::vector<control::PeerEntryWire> unlisted_rows(const std::vector<control::PeerEntryWire>& listed,
                                                    std::string_view self);

 private:
  std::mutex rows_mutex_;
  std::shared_ptr<const PeerNames> rows_names_;  // what `rows_` were made from
  std::vector<control::PeerEntryWire> rows_;
  // The last search: the ids it was given and the rows it found.
  bool searched_ = false;
  std::vector<std::string> searched_ids_;
  std::string searched_self_;
  std::vector<size_t> unlisted_;
};

// Builds the source of one mesh over its `<instance dir>/state.db`.
using PeerNameSourceFactory = std::function<std::shared_ptr<PeerNameSource>(const std::filesystem::path& state_db)>;

inline constexpr std::string_view kStateDbFile = "state.db";

// The source as rows for the status fetch, which adds peers the daemon did not report.
PeerSource peer_rows_from(std::shared_ptr<PeerNameSource> source);

}  // namespace corvanta::app
