#pragma once
// Viewer open requests that wait for their host's preferences, each tied to
// its mesh as the workflow projection showed it when the request arrived: a
// mesh that went away or changed identity drops its requests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "desktop/core/host_key.hpp"

namespace corvanta::viewer {

inline constexpr size_t kPendingOpenLimit = 8;

// The two values that identify one incarnation of a mesh in the projection.
struct MeshIdentityPair {
  uint64_t first = 0;
  uint64_t second = 0;
  friend bool operator==(const MeshIdentityPair&, const MeshIdentityPair&) = default;
};

// The workflow projection as these tables read it.
struct OpenProjection {
  bool quitting = false;
  std::optional<std::map<std::string, MeshIdentityPair, std::less<>>> meshes;
};

// `Request` is the engine's record of a requested viewer; it names its host
// in a `host` member and is otherwise kept unchanged.
template <typename Request>
struct PendingOpens {
  struct Entry {
    MeshIdentityPair identity;
    Request request;
  };
  std::map<HostKey, Entry> entries;
};

// False, and the request dropped, when the projection is quitting, does not
// show the mesh, or the table is full; a second request for a host keeps the first.
template <typename Request>
bool add_pending_open(PendingOpens<Request>& table, Request request, const OpenProjection& projection) {
  if (projection.quitting || !projection.meshes) return false;
  auto mesh = projection.meshes->find(request.host.mesh_id);
  if (mesh == projection.meshes->end()) return false;
  if (table.entries.contains(request.host)) return true;
  if (table.entries.size() >= kPendingOpenLimit) return false;
  HostKey key = request.host;
  table.entries.emplace(std::move(key), typename PendingOpens<Request>::Entry{mesh->second, std::move(request)});
  return true;
}

template <typename Request>
std::optional<Request> take_pending_open(PendingOpens<Request>& table, const HostKey& key) {
  auto found = table.entries.find(key);
  if (found == table.entries.end()) return std::nullopt;
  Request request = std::move(found->second.request);
  table.entries.erase(found);
  return request;
}

template <typename Request>
void prune_pending_opens(PendingOpens<Request>& table, const OpenProjection& projection) {
  if (projection.quitting || !projection.meshes) {
    table.entries.clear();
    return;
  }
  std::erase_if(table.entries, [&](const auto& item) {
    auto mesh = projection.meshes->find(item.first.mesh_id);
    return mesh == projection.meshes->end() || mesh->second != item.second.identity;
  });
}

}  // namespace corvanta::viewer
