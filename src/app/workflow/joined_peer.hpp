#pragma once
// The member a "joined" step names: the first whose id is the reported one or
// begins with it (the daemon may report it shortened). A step without an id
// names nobody: every id begins with the empty text, and the wizard would
// show and save some other member's name as the new device's.

#include <string_view>
#include <vector>

namespace corvanta::app::workflow {

template <typename Peer, typename IdOf>
const Peer* joined_peer(const std::vector<Peer>& peers, std::string_view reported, IdOf id_of) {
  if (reported.empty()) return nullptr;
  for (const Peer& peer : peers) {
    if (id_of(peer).starts_with(reported)) return &peer;
  }
  return nullptr;
}

}  // namespace corvanta::app::workflow
