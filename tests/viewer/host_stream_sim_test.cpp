// The engine's host side against the stand-in daemon's desktop host: a
// re-evaluation of an attached, reachable host opens a session, and the
// first description makes the stream send its start record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "tests/support/sim_daemon.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

// The start records the host journaled, as hex payloads.
std::vector<std::string> journaled_starts(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, length, hex;
    if (fields >> kind >> length >> hex && kind == "16") out.push_back(hex);
  }
  return out;
}

TEST(HostStreamSim, ReevaluationOpensASessionAndTheDescriptionSendsTheStart) {
  corvanta::testing::TempDir journal;
  testing::SimDaemon sim;
  ASSERT_NO_FATAL_FAILURE(sim.start({{"CORVANTA_SIM_FAULTS", "{\"journal\":\"" + journal.path().string() + "\"}"}}));
  const std::string peer = sim.peer_with(true);
  ASSERT_FALSE(peer.empty());

  auto engine = std::make_shared<HostStreamEngine>();
  auto sink = std::make_shared<testing::FakeSink::Log>();
  OwnerServices services = testing::sim_owner_services(sim, peer, std::chrono::steady_clock::now());
  services.engine = engine;
  services.sink = std::make_unique<testing::FakeSink>(sink);
  auto created = ViewerOwner::create(std::move(services), false, true, {8, 2, 32});
  ASSERT_TRUE(created);
  ViewerOwner& owner = **created;

  const HostKey key{"demo", peer};
  ASSERT_TRUE(owner.attach_host(key));
  ASSERT_TRUE(owner.apply_host_value(key, std::any(ViewerSettings{.audio = true, .show_cursor = true,
                                                                  .quality = Quality::DataSaver})));
  owner.raise_applied_stamp("demo", 1000);
  owner.set_mesh_target("demo", testing::demo_mesh_target(peer));
  HostEntry* entry = owner.host_entry(key);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->session) << "the re-evaluation opened a session";

  // The pump hands each record to the host's stream, which answers the description.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !entry->start_sent && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    owner.pump_session_events();
  }
  ASSERT_TRUE(entry->start_sent);
  EXPECT_EQ(entry->stream_state, display_state::kReady);

  std::vector<std::string> starts;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       starts.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    owner.pump_session_events();
    starts = journaled_starts(journal.path() / "desktop.log");
  }
  ASSERT_EQ(starts.size(), 1u);
  // The record ends with its flags and option: cursor, sound on, asked for and playable; option 1.
  ASSERT_GE(starts[0].size(), 4u);
  EXPECT_EQ(starts[0].substr(starts[0].size() - 4), "f301");

  close_host_session(*entry, owner);
  EXPECT_FALSE(owner.find_session_slot(key));
  owner.begin_owner_shutdown();
  auto shutdown = shutdown_viewer_owner(owner.closer());
  EXPECT_TRUE(shutdown) << shutdown.error().text();
}

}  // namespace
}  // namespace corvanta::viewer
