#pragma once
// The stand-in daemon with its demo mesh, for desktop tests: started in a
// private home, with the control socket the connector registers and a way to
// pick a peer that shares its desktop or not.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/control/mesh_target.hpp"
#include "src/platform/cli_control_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer::testing {

struct SimDaemon {
  corvanta::testing::TempDir home;
  std::filesystem::path socket = home / ".corvanta" / "peer" / "demo" / "control.sock";
  corvanta::testing::ChildProcess process;

  // Starts the daemon; a fatal failure when it does not come up.
  void start(std::map<std::string, std::string> env = {}) {
    const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
    ASSERT_NE(program, nullptr);
    env["HOME"] = home.path().string();
    process = corvanta::testing::ChildProcess({program, "mesh", "start", "--instance=demo"}, std::move(env));
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }

  // The first peer whose row matches: online with a usable link, and desktop
  // access on or off as asked.
  std::string peer_with(bool desktop_shared) {
    auto listed = platform::daemon_request(socket.string(), "list_peers");
    EXPECT_TRUE(listed);
    if (!listed) return {};
    const json::Value* peers = listed->find("peers");
    if (!peers || !peers->as_array()) return {};
    for (const json::Value& row : *peers->as_array()) {
      const json::Value* online = row.find("online");
      const json::Value* access = row.find("access");
      const json::Value* desktop = access ? access->find("desktop") : nullptr;
      const std::string* level = desktop ? desktop->as_string() : nullptr;
      if (!online || online->as_bool() != true || !level) continue;
      if ((*level != "off") == desktop_shared) return *row.find("peer_id")->as_string();
    }
    ADD_FAILURE() << "no such peer";
    return {};
  }
};

// The running demo mesh as the engine copies it: `peer` online over a
// direct link, sharing its desktop with members, this device its owner.
inline control::MeshTargetCopy demo_mesh_target(const std::string& peer) {
  control::MeshTarget mesh;
  control::MeshTargetPeer row;
  row.row.peer_id = peer;
  row.row.online = true;
  row.row.link = control::LinkKind::from_word("direct");
  row.row.access = control::TextMap{{"desktop", "member"}};
  mesh.peers.edit().push_back(row);
  mesh.status = control::MeshTargetStatus{control::MemberRole::from_word("owner"), 1, true};
  return {mesh, control::kMeshStateRunning};
}

// Owner services that reach the demo mesh's desktop endpoint of `peer`
// through a checked connector, on a clock that starts at `epoch`; the test
// adds the engine and the sink.
inline OwnerServices sim_owner_services(const SimDaemon& sim, const std::string& peer,
                                        std::chrono::steady_clock::time_point epoch) {
  auto endpoints = std::make_shared<DesktopEndpoints>();
  EndpointProjection projection{false, std::map<std::string, MeshIdentity>{{"demo", {1, 1}}}};
  EXPECT_TRUE(endpoints->register_endpoint({"demo", peer, sim.socket.string()}, projection));
  auto connector = std::make_shared<DesktopConnector>(endpoints, ::geteuid());
  OwnerServices services;
  services.connect = [connector](const HostKey& host) { return connect_desktop_endpoint(*connector, host); };
  services.clock = [epoch] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch).count());
  };
  return services;
}

}  // namespace corvanta::viewer::testing
