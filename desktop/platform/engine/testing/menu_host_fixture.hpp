#pragma once
// Test support: a live viewer engine state around a real owner running the
// host stream engine over scripted transports, and a link to its one host,
// for the menu's tests headless and with widgets.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_window_link.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer::testing {

inline const HostKey kMenuHost{"mesh-a", "peer-1"};

// Flags of a stream description: accepted, display offered, both input bits.
inline constexpr uint8_t kLiveWithInput = 0x1D;
inline constexpr uint8_t kLiveViewOnly = 0x05;

inline desktop::DisplayEntry menu_display(uint32_t id, bool primary, uint32_t width = 1920, uint32_t height = 1080) {
  return {.id = id, .width = width, .height = height, .scale = 1.0f, .primary = primary};
}

// A live engine state around a real owner running the host stream engine
// over scripted transports; its sound has no workers.
struct MenuHostFixture {
  FakeClock clock;
  FakeTransports transports;
  std::shared_ptr<HostStreamEngine> streams = std::make_shared<HostStreamEngine>();
  std::shared_ptr<ViewerEngineState> state = std::make_shared<ViewerEngineState>();
  std::shared_ptr<const void> token = std::make_shared<int>(0);
  ViewerWindowLink link{kMenuHost, state, token};
  std::vector<std::pair<HostKey, ViewerSettings>> saved;

  MenuHostFixture() {
    auto created = ViewerOwner::create(
        fake_services(clock, streams, std::make_shared<FakeSink::Log>(), transports), true, true, {});
    state->owner = std::move(*created);
    *state->cells->owner.borrow_mut() = state->owner.get();
    state->audio.table = std::make_shared<BorrowCell<ViewerAudioTable>>(
        "audio", ViewerAudioTable(
                     [](const std::array<uint64_t, 3>&, std::shared_ptr<audio::AudioSequenceLedger>)
                         -> IoResult<audio::AudioWorkerHandle> { return std::unexpected(IoError::other("no sound")); },
                     std::nullopt));
    state->opens.change_listener = [this](const HostKey& host, const ViewerSettings& settings) {
      saved.emplace_back(host, settings);
    };
  }
  ~MenuHostFixture() {
    if (!owner().closed()) owner().begin_owner_shutdown();
    auto shut = shutdown_viewer_owner(owner().closer());
    EXPECT_TRUE(shut) << shut.error().text();
  }
  ViewerOwner& owner() { return *state->owner; }
  HostEntry& entry() { return *owner().host_entry(kMenuHost); }
  HostStream& stream() { return host_engine_state(entry())->stream; }

  // The newest transport connects and its host describes `displays`.
  void describe(std::vector<desktop::DisplayEntry> displays, uint8_t flags = kLiveWithInput) {
    post_status(transports.started.back(), 12);
    owner().pump_session_events();
    streams->apply_record(entry(), owner(), stream().generation,
                          desktop::daemon_record::StreamDescription{
                              .flags = flags, .stream_id = 55, .generation = 1, .displays = std::move(displays)});
  }
  // Attached with default settings, connected and described.
  void live_host(std::vector<desktop::DisplayEntry> displays, uint8_t flags = kLiveWithInput) {
    ASSERT_TRUE(owner().attach_host(kMenuHost));
    owner().raise_applied_stamp(kMenuHost.mesh_id, 1000);
    owner().set_mesh_target(kMenuHost.mesh_id, member_mesh_target(kMenuHost.peer_id));
    ASSERT_TRUE(owner().apply_host_value(kMenuHost, std::any(ViewerSettings{})));
    describe(std::move(displays), flags);
  }
  // A generation change the viewer has not acknowledged yet.
  void revoke() {
    const SpawnedTransport& transport = transports.started.back();
    transport.queue->on_video_record(DesktopRecord{6, {0, 0, 0, 9, 1}}, transport.handle->instance);
    owner().drain_host_revocations();
    ASSERT_TRUE(owner().pending_host_revocation(kMenuHost));
  }
  std::optional<std::string> command(ViewerCommand command) { return link.menu_command(command.packed()); }
};

}  // namespace corvanta::viewer::testing
