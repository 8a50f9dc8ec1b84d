#pragma once
// The member a "joined" step names: the daemon reports the new device's id,
// whole or shortened. An empty id names nobody, and a short one names a
// member only when no other id begins the same way: the wizard shows and
// saves that member's name, so a guess would label the wrong device.

#include <string_view>
#include <vector>

namespace corvanta::app::workflow {

template <typename Peer, typename IdOf>
const Peer* joined_peer(const std::vector<Peer>& peers, std::string_view reported, IdOf id_of) {
  if (reported.empty()) return nullptr;
  const Peer* found = nullptr;
  bool several = false;
  for (const Peer& peer : peers) {
    std::string_view id = id_of(peer);
    if (id == reported) return &peer;
    if (!id.starts_with(reported)) continue;
    several = found != nullptr;
    found = &peer;
  }
  return several ? nullptr : found;
}

}  // namespace corvanta::app::workflow
