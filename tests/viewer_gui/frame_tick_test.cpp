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

TEST(FrameTick, TicksPresentFramesAndATextureFailureIsReported) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  testing::OwnerFixture owner_fixture;
  ASSERT_TRUE(owner_fixture.owner);
  auto media = MediaShared::create(MediaWorkerLimits{}, SystemClock::instance().now());
  FramePresenter presenter(media);
  const HostKey key = testing::host(1);
  const auto token = std::make_shared<const SessionToken>();
  GtkPicture* picture = presenter.add_viewer_picture(key);
  ASSERT_FALSE(presenter.deliver_media_event(sink_event::StreamNotice{key, token, 1}));
  publish_unwrappable_frame(*media, key, MediaBinding{token, 1});

  auto engine = std::make_shared<FrameTickEngine>();
  *engine->presenter.borrow_mut() = &presenter;
  *engine->owner.borrow_mut() = owner_fixture.owner.get();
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
  g_object_unref(picture);
}

}  // namespace
}  // namespace corvanta::viewer
