/*
 * Checks which mesh and peer pairs yield a viewer request, using two rows that share an instance
 * and peers that differ in their desktop flags.
 */
#include "src/app/workflow/viewer_open_request.hpp"

#include <gtest/gtest.h>

#include "core/config/layout.hpp"

namespace corvanta::app::workflow {
namespace {

// The two flags are set separately because a peer needs both to be viewable.
PeerRow desktop_peer(std::string id, std::string name, bool allowed, bool available) {
  PeerRow peer;
  peer.peer_id = std::move(id);
  peer.name = std::move(name);
  peer.desktop.allowed = allowed;
  peer.desktop.available = available;
  return peer;
}

TEST(ViewerOpenRequestTest, LooksUpOnlyTheFirstMeshAndViewablePeers) {
  const std::filesystem::path home = "/home/u";
  // p2 and p3 each lack one flag, while p9 has both but sits in the second m1 row, so each is
  // refused for a single reason.
  const std::vector<MeshRow> meshes = {
      {"m1", "Home",
       {desktop_peer("p1", "Laptop", true, true), desktop_peer("p2", "Desk", true, false),
        desktop_peer("p3", "Tv", false, true)}},
      {"m1", "Shadow", {desktop_peer("p9", "Other", true, true)}},
  };
  const auto request = build_viewer_open_request(meshes, "m1", "p1", home);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (ViewerOpenRequest{"m1", config::control_socket_path(home, "m1").string(), "p1", "Laptop",
                                         "Home"}));
  EXPECT_FALSE(build_viewer_open_request(meshes, "m1", "p2", home));  // view button disabled
  EXPECT_FALSE(build_viewer_open_request(meshes, "m1", "p3", home));  // section hidden
  EXPECT_FALSE(build_viewer_open_request(meshes, "m1", "p9", home));  // only in the second row of that name
  EXPECT_FALSE(build_viewer_open_request(meshes, "m2", "p1", home));
}

}  // namespace
}  // namespace corvanta::app::workflow
