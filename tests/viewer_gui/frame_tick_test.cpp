#include "desktop/platform/presenter/frame_tick.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/widget_harness.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

namespace corvanta::viewer {
namespace {

// A frame the presenter cannot wrap: it was published without a texture slot.
void publish_unwrappable_frame(MediaShared& media, const HostKey& key, const MediaBinding& binding) {
  const VideoStreamStamp stamp{&media, 1, 1, 1};
  const uint64_t generation = media.with_state([&](MediaShared::State& state, auto&) {
    state.entries.at(key).configured = stamp;
    return state.entries.at(key).reset_generation;
  });
  DecodedFrame frame;
  frame.width = frame.height = 2;
  frame.stride = 8;
  frame.pixels = PixelBuffer::allocate(16);
  std::memset(frame.pixels.data.get(), 0, 16);
  frame.metadata = {stamp, 1, 1, 16};
  ASSERT_EQ(media.publish_frame({key, binding, generation, FrameBudget::create(kViewerDecoderLimits), nullptr},
                                std::move(frame)),
            255);
}

// A picture of one host and the frame published for it, which the presenter
// cannot wrap.
class FrameTick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    ASSERT_TRUE(owner_fixture.owner);
    picture = presenter.add_viewer_picture(key);
    ASSERT_FALSE(presenter.deliver_media_event(sink_event::StreamNotice{key, token, 1}));
    publish_unwrappable_frame(*media, key, MediaBinding{token, 1});
    *engine->presenter.borrow_mut() = &presenter;
    *engine->owner.borrow_mut() = owner_fixture.owner.get();
  }
  void TearDown() override {
    if (picture) g_object_unref(picture);
  }

  testing::OwnerFixture owner_fixture;
  std::shared_ptr<MediaShared> media = MediaShared::create(MediaWorkerLimits{}, SystemClock::instance().now());
  FramePresenter presenter{media};
  const HostKey key = testing::host(1);
  const std::shared_ptr<const SessionToken> token = std::make_shared<const SessionToken>();
  GtkPicture* picture = nullptr;
  std::shared_ptr<FrameTickEngine> engine = std::make_shared<FrameTickEngine>();
};

TEST_F(FrameTick, TicksPresentFramesAndATextureFailureIsReported) {
  vyx::host::testing::TestWindow window(GTK_WIDGET(picture), 64, 64);
  ASSERT_TRUE(window.mapped());
  install_frame_tick(GTK_WIDGET(picture), engine);
  EXPECT_TRUE(vyx::host::testing::run_until(
      [&] { return media->media_status(key)->error == decoder_code(DecoderError::InvalidData); }));
  EXPECT_EQ(gtk_picture_get_paintable(picture), nullptr);
  EXPECT_EQ(media->media_status(key)->presented, 0u);

  // Once the engine is gone the tick removes itself: frame clock ticks
  // after this point would reach freed cells under the address sanitizer.
  engine.reset();
  vyx::host::testing::run_until([] { return false; }, std::chrono::milliseconds(100));
}

// A tick held back by the drawing budget pumps and drains but leaves the
// newest frame with the media worker.
TEST_F(FrameTick, ATickHeldBackLeavesTheFrameWithTheMediaWorker) {
  EXPECT_EQ(viewer_frame_tick(*engine, false), 0u);
  EXPECT_EQ(media->media_status(key)->error, 255) << "the frame was not taken";
  EXPECT_TRUE(media->take_ready_frame(key));
}

// Two seconds of a 60 Hz frame clock whose every presented frame costs the
// GTK thread `cost` µs: cheap frames are all shown, slow ones keep the
// viewer's drawing near half of the thread with the frame rate falling with
// the cost rather than by whole ticks (a frame of 10 ms is not cut to every
// other tick), and a paint long after its tick holds the picture back for
// a moment only.
TEST(DrawingBudget, KeepsAboutHalfOfTheThread) {
  constexpr int64_t kTick = 16'667;
  constexpr int64_t kRun = 2'000'000;
  struct Case {
    int64_t cost;
    int min_frames;
  };
  for (const Case& c : {Case{2'000, 119}, Case{10'000, 90}, Case{20'000, 45}, Case{60'000, 15}}) {
    DrawingBudget budget;
    int frames = 0;
    int64_t busy_until = 0;
    for (int64_t now = kTick; now < kRun; now += kTick) {
      if (now < busy_until || !budget.allows(now)) continue;
      budget.presented(now);
      busy_until = now + c.cost;
      budget.drawn(busy_until);
      ++frames;
    }
    EXPECT_GE(frames, c.min_frames) << "cost " << c.cost << " µs";
    EXPECT_LE(double(frames * c.cost) / kRun, 0.52) << "cost " << c.cost << " µs, " << frames << " frames";
  }

  // A window hidden between a frame's tick and its paint: the frames after
  // it are shown on the next ticks.
  DrawingBudget budget;
  budget.drawn(1'000'000);  // a paint with no frame presented costs nothing
  EXPECT_TRUE(budget.allows(1'000'000));
  budget.presented(1'000'000);
  budget.drawn(11'000'000);
  EXPECT_TRUE(budget.allows(11'000'000));
  budget.presented(11'000'000);
  budget.drawn(11'010'000);
  EXPECT_TRUE(budget.allows(11'000'000 + kTick));
}

}  // namespace
}  // namespace corvanta::viewer
