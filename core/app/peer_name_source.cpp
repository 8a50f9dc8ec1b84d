#include "core/app/peer_name_source.hpp"

namespace corvanta::app {

PeerSource peer_rows_from(std::shared_ptr<PeerNameSource> source) {
  if (!source) return {};
  return [source = std::move(source)] {
    std::vector<control::PeerEntryWire> rows;
    for (auto& [peer_id, name] : source->peer_names()) {
      control::PeerEntryWire row;
      row.peer_id = peer_id;
      row.display_name = std::move(name);
      rows.push_back(std::move(row));
    }
    return rows;
  };
}

}  // namespace corvanta::app
