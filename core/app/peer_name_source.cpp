/*
 * Turns the shared peer names into rows and returns those unlisted_peers picks for a given list
 * and own id. Rows are rebuilt only when the shared names pointer changes, and the search is
 * repeated only when its inputs do.
 */
#include "core/app/peer_name_source.hpp"

#include <algorithm>

namespace corvanta::app {

std::vector<control::PeerEntryWire> PeerNameSource::unlisted_rows(const std::vector<control::PeerEntryWire>& listed,
                                                                  std::string_view self) {
  std::shared_ptr<const PeerNames> names = shared_peer_names();
  std::lock_guard lock(rows_mutex_);
  if (!names || names != rows_names_) {
    rows_.clear();
    if (names) {
      rows_.reserve(names->size());
      for (const auto& [peer_id, name] : *names) {
        control::PeerEntryWire& row = rows_.emplace_back();
        row.peer_id = peer_id;
        row.display_name = name;
      }
    }
    rows_names_ = std::move(names);
    // The kept results are indexes into the old rows, so they must not outlive them.
    searched_ = false;
  }
  // Ids are compared in order, so the same peers listed differently cause a new search.
  const bool same_search = searched_ && searched_self_ == self &&
                           std::ranges::equal(searched_ids_, listed, {}, {}, &control::PeerEntryWire::peer_id);
  if (!same_search) {
    unlisted_ = unlisted_peers(rows_, listed, self);
    searched_ids_.clear();
    searched_ids_.reserve(listed.size());
    for (const control::PeerEntryWire& peer : listed) searched_ids_.push_back(peer.peer_id);
    searched_self_ = self;
    searched_ = true;
  }
  std::vector<control::PeerEntryWire> rows;
  rows.reserve(unlisted_.size());
  for (size_t i : unlisted_) rows.push_back(rows_[i]);
  return rows;
}

PeerSource peer_rows_from(std::shared_ptr<PeerNameSource> source) {
  // Gives an empty function instead of one that would dereference null.
  if (!source) return {};
  return [source = std::move(source)](const std::vector<control::PeerEntryWire>& listed, std::string_view self) {
    return source->unlisted_rows(listed, self);
  };
}

}  // namespace corvanta::app
