/*
 * Checks where ViewerEngineSink sends what it is given. Records of kinds 8 and 9 end at the audio
 * table, the other events go on to the presenter and its shared media state, and the window
 * callback sees them all. An empty result means the event was consumed; a returned event was
 * refused and belongs to the caller again.
 */
#include "desktop/platform/engine/engine_sink.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

const HostKey kHost{"mesh", "peer"};

TEST(EngineSink, SoundStopsAtTheAudioTableAndTheRestGoesToThePresenter) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  MediaWorkerLimits limits;
  // Room for one record, so the second video record below is refused.
  limits.max_queued_records = 1;
  auto media = MediaShared::create(limits, SystemClock::instance().now());
  FramePresenter presenter(media);
  GtkPicture* picture = presenter.add_viewer_picture(kHost);
  std::vector<SinkEvent> shown;
  EngineSinkTargets targets{
      .window_input = [&](const SinkEvent& event) { shown.push_back(event); },
      .audio = std::make_shared<BorrowCell<ViewerAudioTable>>("audio table", ViewerAudioTable(
          [](const auto&, auto) -> IoResult<audio::AudioWorkerHandle> {
            // No audio worker can be started here, yet the sound records must still count as
            // consumed.
            return io_fail(IoError{EAGAIN, "none"});
          },
          std::nullopt)),
      .presenter = std::make_shared<BorrowCell<FramePresenter*>>("frame presenter", &presenter),
  };
  ViewerEngineSink sink(targets);
  const auto token = std::make_shared<const SessionToken>();
  auto record = [&](uint8_t kind) { return sink_event::Record{kHost, token, 1, DesktopRecord{kind, {1, 2}}, {}}; };

  EXPECT_FALSE(sink.deliver(record(8)));
  EXPECT_FALSE(sink.deliver(record(9)));
  EXPECT_FALSE(media->media_status(kHost)) << "sound never reaches the video side";
  EXPECT_TRUE(targets.audio->borrow()->entry(kHost)) << "the table follows the host's stream";

  EXPECT_FALSE(sink.deliver(record(3)));
  EXPECT_EQ(media->media_status(kHost)->queued_records, 1u);
  auto refused = sink.deliver(record(3));
  ASSERT_TRUE(refused) << "a refusal goes back to the pump";
  EXPECT_EQ(std::get<sink_event::Record>(*refused).record, (DesktopRecord{3, {1, 2}}));

  EXPECT_FALSE(sink.deliver(sink_event::StreamStatus{kHost, token, 1, 2}));
  // Two sound records, two video records and one status: the refused record was shown to the
  // window as well.
  EXPECT_EQ(shown.size(), 5u) << "the window sees every event";
  g_object_unref(picture);
}

}  // namespace
}  // namespace corvanta::viewer
