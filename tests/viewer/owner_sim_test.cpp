// Desktop sessions of the viewer owner with real transports against the
// stand-in daemon's desktop host: admission, the pump into the engine and
// its sink, and the teardown on "viewer-close".

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "src/platform/cli_control_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/sim_daemon.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/testing/owner_fakes.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kStartFlags = 0x81;

class OwnerSimTest : public ::testing::Test {
 protected:
  testing::SimDaemon sim;
  const std::filesystem::path& socket = sim.socket;
  std::shared_ptr<DesktopEndpoints> endpoints = std::make_shared<DesktopEndpoints>();
  std::shared_ptr<testing::FakeEngine> engine = std::make_shared<testing::FakeEngine>();
  std::shared_ptr<testing::FakeSink::Log> sink = std::make_shared<testing::FakeSink::Log>();
  // Declared last and therefore destroyed first, while the engine, the endpoints and the daemon
  // still exist. It stays null when SetUp stops early.
  std::unique_ptr<ViewerOwner> owner;

  void SetUp() override {
    // A fatal failure inside start() would otherwise only leave that function; the macro makes
    // SetUp return as well.
    ASSERT_NO_FATAL_FAILURE(sim.start());

    auto connector = std::make_shared<DesktopConnector>(endpoints, ::geteuid());
    OwnerServices services;
    services.connect = [connector](const HostKey& host) { return connect_desktop_endpoint(*connector, host); };
    // The owner's clock counts nanoseconds from this moment on a steady clock, so it begins near
    // zero and does not go backwards.
    auto start = std::chrono::steady_clock::now();
    services.clock = [start] {
      return static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    };
    services.engine = engine;
    // The owner takes the sink itself, while the fixture keeps the shared log, which is how
    // records_of() can read what the sink took.
    services.sink = std::make_unique<testing::FakeSink>(sink);
    auto created = ViewerOwner::create(std::move(services), false, true, {8, 2, 32});
    ASSERT_TRUE(created);
    owner = std::move(*created);
  }

  // Runs after failed and skipped tests too, so it must cope with a missing owner and with
  // sessions still open. Sessions are released and dropped first, then the shutdown is begun, and
  // only then is its end awaited through the closer.
  void TearDown() override {
    if (!owner) return;
    for (auto& [key, session] : engine->sessions) session->release();
    engine->sessions.clear();
    owner->begin_owner_shutdown();
    auto shutdown = shutdown_viewer_owner(owner->closer());
    EXPECT_TRUE(shutdown) << shutdown.error().text();
  }

  std::string peer_with(bool desktop_shared) { return sim.peer_with(desktop_shared); }

  // Makes the peer reachable and known to the owner: the endpoint is registered before the host is
  // attached, so that a session opened afterwards can connect. The mesh name in the key, the
  // endpoint and the projection has to be the same.
  HostKey attach(const std::string& peer) {
    HostKey key{"demo", peer};
    EndpointProjection projection{false, std::map<std::string, MeshIdentity>{{"demo", {1, 1}}}};
    EXPECT_TRUE(endpoints->register_endpoint({"demo", peer, socket.string()}, projection));
    EXPECT_TRUE(owner->attach_host(key));
    return key;
  }

  // The first status the engine saw for the host, pumping until it comes.
  std::optional<uint64_t> pump_until_status(const HostKey& key) {
    // Each round pumps on this thread and then searches the engine's whole call list from the
    // start, so the earliest status for the host wins even when several have come. After ten
    // seconds the result is nullopt, which matches no expected status.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      owner->pump_session_events();
      for (const auto& call : engine->calls) {
        if (call.what == "status" && call.host == key) return call.number;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // Counts over everything in the sink's log, not just what the last pump added. The comparison
  // adds 1 for a matching kind and 0 otherwise; events that are not records are passed over.
  size_t records_of(uint8_t kind) const {
    size_t n = 0;
    for (const auto& event : sink->taken) {
      if (auto* record = std::get_if<sink_event::Record>(&event)) n += record->record.kind == kind;
    }
    return n;
  }
};

TEST_F(OwnerSimTest, GrantedSessionPumpsVideoIntoTheSinkAndClosesOffTheMainThread) {
  std::string peer = peer_with(true);
  ASSERT_FALSE(peer.empty());
  HostKey key = attach(peer);
  // The reference is used for the start record below and is not touched after engine->close().
  DesktopSession& session = engine->open(*owner, key, 1);
  ASSERT_TRUE(session.transport());
  auto status = pump_until_status(key);
  if (status == static_cast<uint8_t>(DesktopOpenOutcome::Unrecognized)) GTEST_SKIP() << "no desktop host";
  ASSERT_EQ(status, desktop::stream_status::Granted);

  bool started = false;
  // One deadline covers the whole loop. Running out of time does not fail here but in the count
  // checks that follow.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       records_of(3) < 5 && std::chrono::steady_clock::now() < deadline;) {
    owner->pump_session_events();
    HostEntry& entry = *owner->host_entry(key);
    // The fake engine does not answer the description, so the test does. While
    // forward_start_record returns false, started stays false and the next round tries again;
    // after one success no second start is sent.
    if (!started && records_of(1) > 0) {
      // What the engine does with the first description.
      started = session.forward_start_record(1, 1, 640, 360, 30, 1000, kStartFlags, 1);
      entry.start_sent = started;
      entry.stream_state = kStreamRunning;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(started);
  EXPECT_GE(records_of(2), 1u);
  EXPECT_GE(records_of(3), 5u);
  EXPECT_FALSE(owner->pending_host_revocation(key));

  engine->close(*owner, key);
  // Checked with no pump in between, so the slot must be gone as soon as close returns.
  EXPECT_FALSE(owner->find_session_slot(key));
}

TEST_F(OwnerSimTest, RefusedPeerEndsTheSessionAndFreesItsAdmission) {
  std::string peer = peer_with(false);
  ASSERT_FALSE(peer.empty());
  HostKey key = attach(peer);
  // The returned session is not kept: the refusal makes the engine close it while the status is
  // being pumped, and a reference would be left dangling.
  engine->open(*owner, key, 1);
  auto status = pump_until_status(key);
  if (status == static_cast<uint8_t>(DesktopOpenOutcome::Unrecognized)) GTEST_SKIP() << "no desktop host";
  EXPECT_EQ(status, static_cast<uint8_t>(DesktopOpenOutcome::Refused));
  EXPECT_FALSE(engine->sessions.contains(key)) << "the engine closed the session on the failed open";
  // Polls for about five seconds, 1000 rounds of 5 ms. The loop does not pump, so the admission
  // has to be given back without help from this thread.
  for (int i = 0; i < 1000 && owner->closer()->admitted() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(owner->closer()->admitted(), 0u);
}

}  // namespace
}  // namespace corvanta::viewer
