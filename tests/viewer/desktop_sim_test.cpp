// A desktop transport end to end against the stand-in daemon's desktop host:
// the real connector, the line phase, the records both ways and the close.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "src/platform/cli_control_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/sim_daemon.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/transport.hpp"
#include "desktop/session/transport_input.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

// These bits are ORed into the flags argument of the start record: 0x81 | 0x10 | 0x40 gives 0xd1.
constexpr uint8_t kAlwaysSet = 0x81;
constexpr uint8_t kSoundWanted = 0x10;
constexpr uint8_t kAudioOutput = 0x40;

class DesktopSimTest : public ::testing::Test {
 protected:
  testing::SimDaemon sim;
  // Bound to a member of sim, so sim has to stay declared above it.
  const std::filesystem::path& socket = sim.socket;
  std::shared_ptr<DesktopEndpoints> endpoints = std::make_shared<DesktopEndpoints>();
  // Shares the endpoints object with the fixture, so a peer that open() registers later is known
  // to this connector too. It is built from endpoints and must be declared after it.
  std::shared_ptr<DesktopConnector> connector = std::make_shared<DesktopConnector>(endpoints, ::geteuid());
  std::shared_ptr<Meter> meter = std::make_shared<Meter>();

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sim.start());
  }

  std::string peer_with(bool desktop_shared) { return sim.peer_with(desktop_shared); }

  // Registers the peer first, since the connect callback looks the host up through the connector.
  // The function returns a value, which rules out ASSERT macros, so a failed step is recorded by
  // EXPECT and the spawn still goes ahead.
  SpawnedTransport open(const std::string& peer) {
    EndpointProjection projection{false, std::map<std::string, MeshIdentity>{{"demo", {1, 1}}}};
    EXPECT_TRUE(endpoints->register_endpoint({"demo", peer, socket.string()}, projection));
    auto token = make_pairing_token();
    EXPECT_TRUE(token);
    // The connect callback owns copies of the connector pointer and the host key, so it can run
    // after open() has returned. The clock callback always answers 0, and the meter is shared so
    // that a test can read its counters.
    return spawn_desktop_transport(
        peer, token.value_or(""), 1,
        [connector = connector, host = HostKey{"demo", peer}] { return connect_desktop_endpoint(*connector, host); },
        [] { return uint64_t{0}; }, meter);
  }

  // A simulator without a desktop host refuses every stream as "unsupported".
  static bool no_desktop_host(std::optional<uint8_t> status) {
    // An empty optional never equals a value, so a timeout fails the test later instead of being
    // taken for a skip.
    return status == static_cast<uint8_t>(DesktopOpenOutcome::Unrecognized);
  }

  // Looks at one event only. A ten second timeout and a first event of another kind both come back
  // as nullopt.
  static std::optional<uint8_t> first_status(SessionQueue& queue) {
    auto event = queue.wait_session_event(10s);
    if (!event) return std::nullopt;
    if (auto* status = std::get_if<session_event::Status>(&*event)) return status->code;
    return std::nullopt;
  }
};

TEST_F(DesktopSimTest, GrantedStreamCarriesVideoAndSoundUntilClosed) {
  auto [transport, queue] = open(peer_with(true));
  auto status = first_status(*queue);
  if (no_desktop_host(status)) {
    // GTEST_SKIP returns from the test body, so the transport is closed before it.
    close_transport(transport);
    GTEST_SKIP() << "this simulator hosts no desktops";
  }
  ASSERT_EQ(status, desktop::stream_status::Granted);

  int descriptions = 0, formats = 0, frames = 0, audio_formats = 0, packets = 0;
  // Runs until both counts reach ten; frames alone do not end it. The ten second limit applies to
  // each wait, and the message gives the counts reached when the stream fell silent.
  while (frames < 10 || packets < 10) {
    auto event = queue->wait_session_event(10s);
    ASSERT_TRUE(event) << "frames " << frames << ", packets " << packets;
    auto* record = std::get_if<session_event::Record>(&*event);
    if (!record) continue;
    switch (record->record.kind) {
      case 1:
        // The count is compared before it is raised, so the first description sends the start
        // record and a later one, which sees 1 or more, is only counted.
        if (descriptions++ == 0) {
          ASSERT_TRUE(send_start_record(transport, 1, 1, 640, 360, 30, 1000,
                                        kAlwaysSet | kSoundWanted | kAudioOutput, 1));
        }
        break;
      case 2: ++formats; break;
      case 3: ++frames; break;
      case 8: ++audio_formats; break;
      case 9: ++packets; break;
      default: break;
    }
  }
  // Formats are not part of the loop condition, so they are checked once the frames and packets
  // are in.
  EXPECT_GE(formats, 1);
  EXPECT_GE(audio_formats, 1);
  // Input and the viewport request need the open stream, so they come before the close.
  EXPECT_TRUE(stream_accepts_input(transport));
  EXPECT_TRUE(submit_input_event(transport, desktop::input_event::Pointer{0.5f, 0.5f, 0, 0}));
  EXPECT_TRUE(request_viewport(transport, 320, 180, 100));
  EXPECT_GT(meter->snapshot().video_frames, 9u);

  close_transport(transport);
  // Read without waiting: the state must already be Ended when close_transport returns.
  EXPECT_EQ(transport_state(transport), TransportState::Ended);
}

TEST_F(DesktopSimTest, RefusedAndUnknownPeersAnswerTheirOutcome) {
  // Both names are registered alike by open(), so the differing outcomes come from the peers
  // themselves and not from a missing registration.
  for (auto [peer, outcome] : {std::pair{peer_with(false), DesktopOpenOutcome::Refused},
                               std::pair{std::string("nobody"), DesktopOpenOutcome::Unreachable}}) {
    auto [transport, queue] = open(peer);
    auto status = first_status(*queue);
    // Closed before any check, so each round ends its transport even when the test skips.
    close_transport(transport);
    if (no_desktop_host(status)) GTEST_SKIP() << "this simulator hosts no desktops";
    EXPECT_EQ(status, static_cast<uint8_t>(outcome)) << peer;
  }
}

}  // namespace
}  // namespace corvanta::viewer
