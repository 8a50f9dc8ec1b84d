#pragma once
// The remote host a viewer shows: the mesh's instance name and the host's
// peer id. Ordered by mesh id, then peer id, comparing bytes.

#include <compare>
#include <string>

namespace corvanta::viewer {

struct HostKey {
  std::string mesh_id;
  std::string peer_id;
  friend bool operator==(const HostKey&, const HostKey&) = default;
  friend std::strong_ordering operator<=>(const HostKey&, const HostKey&) = default;
};

}  // namespace corvanta::viewer
