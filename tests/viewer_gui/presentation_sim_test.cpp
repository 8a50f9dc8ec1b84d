// Remote video end to end on the test display: the stand-in daemon streams
// its test pattern through a real transport; the owner's pump hands the
// records to the host stream (which sends the start record) and to a sink
// that gives video to the presenter; the media worker decodes; the frame
// tick commits frames into the host's picture, and the screen shows it.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "desktop/platform/media_worker/media_worker.hpp"
#include "desktop/platform/presenter/frame_tick.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "tests/support/sim_daemon.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/viewer_gui/screen_grab.hpp"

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
      namespace K = desktop::record_kind;
      if (record->record.kind == K::AudioFormat || record->record.kind == K::AudioPacket) return std::nullopt;
    }
    auto presenter = engine->presenter.borrow_mut();
    return (*presenter)->deliver_media_event(std::move(event));
  }

 private:
  std::weak_ptr<FrameTickEngine> engine_;
};

bool near_colour(const uint8_t* rgba, int r, int g, int b) {
  constexpr int kTolerance = 16;
  return std::abs(rgba[0] - r) <= kTolerance && std::abs(rgba[1] - g) <= kTolerance &&
         std::abs(rgba[2] - b) <= kTolerance && rgba[3] == 255;
}

// Along a row through the bars, the first one (white) and its neighbour
// (yellow) are somewhere; the pattern may scroll sideways.
bool shows_pattern(const vyx::host::testing::Pixels& pixels) {
  bool white = false;
  bool yellow = false;
  for (int x = 0; x < pixels.width; ++x) {
    const uint8_t* px = pixels.at(x, pixels.height / 4);
    white |= near_colour(px, 255, 255, 255);
    yellow |= near_colour(px, 255, 255, 0);
  }
  return white && yellow;
}

// One host's picture in a window, fed from the stand-in daemon by the whole
// viewer chain; torn down in order at the end.
class PresentationSim {
 public:
  void open(std::map<std::string, std::string> env = {}) {
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    ASSERT_NO_FATAL_FAILURE(sim_.start(std::move(env)));
    const std::string peer = sim_.peer_with(true);
    ASSERT_FALSE(peer.empty());
    key_ = HostKey{"demo", peer};

    auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
    ASSERT_TRUE(worker);
    worker_.emplace(std::move(*worker));
    presenter_ = std::make_unique<FramePresenter>(worker_->shared());
    tick_engine_ = std::make_shared<FrameTickEngine>();

    OwnerServices services = testing::sim_owner_services(sim_, peer, std::chrono::steady_clock::now());
    services.engine = std::make_shared<HostStreamEngine>();
    services.sink = std::make_unique<PresenterSink>(tick_engine_);
    auto created = ViewerOwner::create(std::move(services), false, false, {8, 2, 32});
    ASSERT_TRUE(created);
    owner_ = std::move(*created);
    *tick_engine_->presenter.borrow_mut() = presenter_.get();
    *tick_engine_->owner.borrow_mut() = owner_.get();

    picture_ = presenter_->add_viewer_picture(key_);
    ASSERT_NE(picture_, nullptr);
    window_.emplace(GTK_WIDGET(picture_), 320, 180);
    ASSERT_TRUE(window_->mapped());
    install_frame_tick(GTK_WIDGET(picture_), tick_engine_);

    ASSERT_TRUE(owner_->attach_host(key_));
    ASSERT_TRUE(owner_->apply_host_value(
        key_, std::any(ViewerSettings{.audio = false, .show_cursor = false, .quality = Quality::Minimum})));
    owner_->raise_applied_stamp("demo", 1000);
    owner_->set_mesh_target("demo", testing::demo_mesh_target(peer));
    ASSERT_TRUE(owner_->host_entry(key_)->session) << "the re-evaluation opened a session";
  }

  ~PresentationSim() {
    // The tick stops with its engine, then the owner and the worker end.
    tick_engine_.reset();
    if (owner_) {
      if (HostEntry* entry = owner_->host_entry(key_)) close_host_session(*entry, *owner_);
    }
    if (presenter_) presenter_->clear_viewer_pictures();
    if (owner_) {
      owner_->begin_owner_shutdown();
      auto shutdown = shutdown_viewer_owner(owner_->closer());
      EXPECT_TRUE(shutdown) << shutdown.error().text();
    }
    if (worker_) {
      worker_->stop();
      EXPECT_TRUE(worker_->join());
    }
    window_.reset();
    if (picture_) g_object_unref(picture_);
  }

  MediaStatus status() const { return worker_->shared()->media_status(key_).value_or(MediaStatus{}); }
  uint64_t presented() const { return status().presented; }
  GtkPicture* picture() const { return picture_; }
  const FramePresenter& presenter() const { return *presenter_; }
  const HostKey& key() const { return key_; }

  // Waits until the screen shows the pattern in the picture.
  bool screen_shows_pattern() {
    return vyx::host::testing::run_until(
        [&] {
          auto pixels = testing::grab_widget_from_screen(GTK_WIDGET(picture_));
          return pixels && shows_pattern(*pixels);
        },
        10s);
  }

 private:
  testing::SimDaemon sim_;
  HostKey key_;
  std::optional<MediaWorker> worker_;
  std::unique_ptr<FramePresenter> presenter_;
  std::shared_ptr<FrameTickEngine> tick_engine_;
  std::unique_ptr<ViewerOwner> owner_;
  GtkPicture* picture_ = nullptr;
  std::optional<vyx::host::testing::TestWindow> window_;
};

TEST(PresentationSim, TheHostsPictureShowsTheStreamedPattern) {
  PresentationSim sim;
  ASSERT_NO_FATAL_FAILURE(sim.open());
  ASSERT_TRUE(vyx::host::testing::run_until([&] { return sim.presented() >= 3; }, 30s))
      << "presented " << sim.presented() << ", media error " << int(sim.status().error);
  const uint64_t first_count = sim.presented();
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return sim.presented() > first_count; }, 10s))
      << "the presented count keeps rising";
  ASSERT_NE(gtk_picture_get_paintable(sim.picture()), nullptr);
  EXPECT_GT(sim.presenter().picture(sim.key())->shown_bytes, 0u);
  EXPECT_TRUE(sim.screen_shows_pattern()) << "the bars' colours on the screen";
}

// The daemon changes the stream's generation at frame 90: described at once
// (as a daemon should), or only later, with the format and frames of the
// held-back generation sent before the description. Either way the host
// never fails and the picture comes back with the described generation 3.
TEST(PresentationSim, ThePictureComesBackAfterAGenerationChange) {
  const struct {
    const char* name;
    const char* actions;
  } cases[] = {
      {"described", R"([{"at_frame":90,"action":"generation","code":1}])"},
      {"frames of the held-back generation first",
       R"([{"at_frame":90,"action":"generation","code":1,"describe":false},{"at_frame":150,"action":"description"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationSim sim;
    ASSERT_NO_FATAL_FAILURE(sim.open({{"CORVANTA_SIM_FAULTS", std::string(R"({"desktop":{"actions":)") + c.actions + "}}"}}));
    uint8_t error = kDecoderHealthy;
    auto generation = [&] {
      const MediaStatus status = sim.status();
      if (status.error != kDecoderHealthy) error = status.error;
      return status.last_presented ? status.last_presented->stamp.generation : 0u;
    };
    ASSERT_TRUE(vyx::host::testing::run_until([&] { return generation() == 3 || error != kDecoderHealthy; }, 60s))
        << "last presented generation " << generation() << ", presented " << sim.presented();
    EXPECT_EQ(error, kDecoderHealthy) << "the host's media failed";
    const uint64_t target = std::max<uint64_t>(sim.presented() + 30, 100);
    EXPECT_TRUE(
        vyx::host::testing::run_until([&] { return sim.presented() >= target || error != kDecoderHealthy; }, 120s))
        << "the presented count keeps rising past 90: " << sim.presented();
    EXPECT_EQ(error, kDecoderHealthy);
    EXPECT_TRUE(sim.screen_shows_pattern()) << "the pattern is on the screen again";
  }
}

}  // namespace
}  // namespace corvanta::viewer
