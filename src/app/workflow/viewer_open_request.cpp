/*
 * Finds a mesh row and one of its peers and gathers the names and the control socket path the
 * viewer needs, or returns nothing when the pair cannot be viewed.
 */
#include "src/app/workflow/viewer_open_request.hpp"

#include <algorithm>

#include "core/config/layout.hpp"

namespace corvanta::app::workflow {

std::optional<ViewerOpenRequest> build_viewer_open_request(std::span<const MeshRow> meshes,
                                                           std::string_view mesh_id, std::string_view peer_id,
                                                           const std::filesystem::path& home) {
  const auto mesh = std::ranges::find(meshes, mesh_id, &MeshRow::instance);
  if (mesh == meshes.end()) return std::nullopt;
  // A peer missing from this row is not looked for in a later row with the same instance.
  const auto peer = std::ranges::find(mesh->peers, peer_id, &PeerRow::peer_id);
  if (peer == mesh->peers.end() || !peer->desktop.allowed || !peer->desktop.available) return std::nullopt;
  return ViewerOpenRequest{mesh->instance, config::control_socket_path(home, mesh->instance).string(),
                           peer->peer_id, peer->name, mesh->name};
}

}  // namespace corvanta::app::workflow
