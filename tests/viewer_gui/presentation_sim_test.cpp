// Remote video end to end on the test display: the stand-in daemon streams
// its test pattern through a real transport; the owner's pump hands the
// records to the host stream (which sends the start record) and to a sink
// that gives video to the presenter; the media worker decodes; the frame
// tick commits frames into the host's picture.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "desktop/platform/media_worker/media_worker.hpp"
#include "desktop/platform/presenter/frame_tick.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/sim_daemon.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

// Video goes to the presenter; sound records stop here.
class PresenterSink final : public EngineSink {
 public:
  explicit PresenterSink(std::weak_ptr<FrameTickEngine> engine) : engine_(std::move(engine)) {}
  std::optional<SinkEvent> deliver(SinkEvent event) override {
    auto engine = engine_.lock();
    if (!engine) return std::nullopt;
    if (auto* record = std::get_if<sink_event::Record>(&event)) {
      if (record->record.kind == 8 || record->record.kind == 9) return std::nullopt;
    }
    auto presenter = engine->presenter.borrow_mut();
    return (*presenter)->deliver_media_event(std::move(event));
  }

 private:
  std::weak_ptr<FrameTickEngine> engine_;
};

bool near(const uint8_t* rgba, int r, int g, int b) {
  constexpr int kTolerance = 16;
  return std::abs(rgba[0] - r) <= kTolerance && std::abs(rgba[1] - g) <= kTolerance &&
         std::abs(rgba[2] - b) <= kTolerance && rgba[3] == 255;
}

TEST(PresentationSim, TheHostsPictureShowsTheStreamedPattern) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  testing::SimDaemon sim;
  ASSERT_NO_FATAL_FAILURE(sim.start());
  const std::string peer = sim.peer_with(true);
  ASSERT_FALSE(peer.empty());
  const HostKey key{"demo", peer};

  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
  ASSERT_TRUE(worker);
  auto presenter = std::make_unique<FramePresenter>(worker->shared());
  auto tick_engine = std::make_shared<FrameTickEngine>();

  OwnerServices services = testing::sim_owner_services(sim, peer, std::chrono::steady_clock::now());
  services.engine = std::make_shared<HostStreamEngine>();
  services.sink = std::make_unique<PresenterSink>(tick_engine);
  auto created = ViewerOwner::create(std::move(services), false, false, {8, 2, 32});
  ASSERT_TRUE(created);
  ViewerOwner& owner = **created;
  *tick_engine->presenter.borrow_mut() = presenter.get();
  *tick_engine->owner.borrow_mut() = &owner;

  GtkPicture* picture = presenter->add_viewer_picture(key);
  ASSERT_NE(picture, nullptr);
  vyx::host::testing::TestWindow window(GTK_WIDGET(picture), 320, 180);
  ASSERT_TRUE(window.mapped());
  install_frame_tick(GTK_WIDGET(picture), tick_engine);

  ASSERT_TRUE(owner.attach_host(key));
  ASSERT_TRUE(owner.apply_host_value(
      key, std::any(ViewerSettings{.audio = false, .show_cursor = false, .quality = Quality::Minimum})));
  owner.raise_applied_stamp("demo", 1000);
  owner.set_mesh_target("demo", testing::demo_mesh_target(peer));
  ASSERT_TRUE(owner.host_entry(key)->session) << "the re-evaluation opened a session";

  // A few frames in, the picture shows the pattern's bars.
  auto presented = [&] {
    auto status = worker->shared()->media_status(key);
    return status ? status->presented : uint64_t{0};
  };
  ASSERT_TRUE(vyx::host::testing::run_until([&] { return presented() >= 3; }, 30s))
      << "presented " << presented() << ", media error "
      << int(worker->shared()->media_status(key) ? worker->shared()->media_status(key)->error : 0);
  const uint64_t first_count = presented();
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return presented() > first_count; }, 10s))
      << "the presented count keeps rising";
  ASSERT_NE(gtk_picture_get_paintable(picture), nullptr);
  EXPECT_GT(presenter->picture(key)->shown_bytes, 0u);

  ASSERT_TRUE(window.settle(GTK_WIDGET(picture)));
  auto node = vyx::host::testing::render_node_of(GTK_WIDGET(picture));
  const int width = gtk_widget_get_width(GTK_WIDGET(picture));
  const int height = gtk_widget_get_height(GTK_WIDGET(picture));
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  const auto pixels = vyx::host::testing::render_pixels(GTK_WIDGET(picture), node.get(), viewport);
  ASSERT_GT(pixels.width, 0);
  // Along a row through the bars, the first one (white) and its neighbour
  // (yellow) are somewhere; the pattern may scroll sideways.
  bool white = false;
  bool yellow = false;
  for (int x = 0; x < pixels.width; ++x) {
    const uint8_t* px = pixels.at(x, pixels.height / 4);
    white |= near(px, 255, 255, 255);
    yellow |= near(px, 255, 255, 0);
  }
  EXPECT_TRUE(white) << "the first bar's colour";
  EXPECT_TRUE(yellow);

  // Teardown: the tick stops with its engine, then the owner and the worker end.
  tick_engine.reset();
  close_host_session(*owner.host_entry(key), owner);
  presenter->clear_viewer_pictures();
  owner.begin_owner_shutdown();
  auto shutdown = shutdown_viewer_owner(owner.closer());
  EXPECT_TRUE(shutdown) << shutdown.error().text();
  worker->stop();
  EXPECT_TRUE(worker->join());
  g_object_unref(picture);
}

}  // namespace
}  // namespace corvanta::viewer
