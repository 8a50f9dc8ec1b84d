#pragma once
// Turning (mesh, peer) into what the remote desktop viewer needs, from the
// projection alone.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/workflow/mesh_row.hpp"

namespace corvanta::app::workflow {

struct ViewerOpenRequest {
  std::string mesh_id;
  std::string control_socket;
  std::string peer_id;
  std::string peer_name;
  std::string mesh_name;
  friend bool operator==(const ViewerOpenRequest&, const ViewerOpenRequest&) = default;
};

// Only the first mesh with the instance name is searched; none for an
// unknown mesh or peer, or a peer whose desktop cannot be viewed.
std::optional<ViewerOpenRequest> build_viewer_open_request(std::span<const MeshRow> meshes,
                                                           std::string_view mesh_id, std::string_view peer_id,
                                                           const std::filesystem::path& home);

}  // namespace corvanta::app::workflow
