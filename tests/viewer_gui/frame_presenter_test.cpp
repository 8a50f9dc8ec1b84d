/*
 * Checks FramePresenter, which keeps one picture per host and passes stream events on to the
 * shared media state. A host needs a picture before its events count, and its first event then
 * binds it to a session. Delivery returns nothing when an event is consumed and gives the event
 * back when the queue is full. The tests read the media state's status and reset generation to see
 * what an event did.
 */
#include "desktop/platform/presenter/frame_presenter.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

HostKey host(int n) { return HostKey{"mesh", "peer-" + std::to_string(n)}; }

// media comes before presenter because the presenter is built from it.
struct Fixture {
  std::shared_ptr<MediaShared> media;
  FramePresenter presenter;
  explicit Fixture(MediaWorkerLimits limits = {})
      : media(MediaShared::create(limits, SystemClock::instance().now())), presenter(media) {}

  // Host 1's picture, bound to `token`'s session and showing something.
  std::pair<GtkPicture*, GdkPaintable*> bound_picture_showing(const SessionTokenRef& token) {
    GtkPicture* picture = presenter.add_viewer_picture(host(1));
    // Binds the host to the token with number 1, the pair that MediaBinding{token, 1} names in the
    // tests.
    EXPECT_FALSE(presenter.deliver_media_event(sink_event::StreamNotice{host(1), token, 1}));
    // The caller receives a reference to this paintable and one to the picture, and must drop
    // both.
    GdkPaintable* shown = gdk_paintable_new_empty(4, 4);
    gtk_picture_set_paintable(picture, shown);
    return {picture, shown};
  }
  // Read under the media state's own access function. The host must already have an entry, since
  // at() throws for an unknown key.
  uint64_t reset_generation(const HostKey& key) {
    return media->with_state([&](MediaShared::State& state, auto&) { return state.entries.at(key).reset_generation; });
  }
};

SinkEvent record_event(const HostKey& key, const SessionTokenRef& token, uint8_t kind) {
  return sink_event::Record{key, token, 1, DesktopRecord{kind, {1, 2, 3}}, std::nullopt};
}

TEST(FramePresenter, PicturesAreLimitedToTheHostsTheWorkerServes) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  Fixture f;
  for (int n = 0; n < 8; ++n) {
    GtkPicture* picture = f.presenter.add_viewer_picture(host(n));
    ASSERT_NE(picture, nullptr) << n;
    // Dropping the caller's reference does not free the place: host 3 is still refused below until
    // it is removed.
    g_object_unref(picture);
  }
  // The ninth host is one too many under the default limits. Host 3 is refused too, as it already
  // has a picture.
  EXPECT_EQ(f.presenter.add_viewer_picture(host(8)), nullptr);
  EXPECT_EQ(f.presenter.add_viewer_picture(host(3)), nullptr);
  // Removal frees the host's place, so the same key can be added again.
  f.presenter.remove_viewer_picture(host(3));
  GtkPicture* again = f.presenter.add_viewer_picture(host(3));
  EXPECT_NE(again, nullptr);
  g_object_unref(again);
}

TEST(FramePresenter, EventsBindTheHostAndRefusedRecordsComeBack) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  MediaWorkerLimits limits;
  limits.max_queued_records = 1;
  Fixture f(limits);
  const auto token = std::make_shared<const SessionToken>();
  // No picture: consumed and dropped.
  EXPECT_FALSE(f.presenter.deliver_media_event(record_event(host(1), token, 3)));
  EXPECT_FALSE(f.media->media_status(host(1)));

  g_object_unref(f.presenter.add_viewer_picture(host(1)));
  // The first record binds the session and fills the queue of one, so the next is refused and must
  // come back with its payload intact.
  EXPECT_FALSE(f.presenter.deliver_media_event(record_event(host(1), token, 3)));
  EXPECT_EQ(f.media->media_status(host(1))->queued_records, 1u);
  auto back = f.presenter.deliver_media_event(record_event(host(1), token, 3));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<sink_event::Record>(*back).record, (DesktopRecord{3, {1, 2, 3}}));

  // A fence of another session changes nothing.
  const uint64_t before = f.reset_generation(host(1));
  // Same host and same number as the bound session, but another token.
  EXPECT_FALSE(f.presenter.deliver_media_event(
      sink_event::PriorityFence{host(1), std::make_shared<const SessionToken>(), 1, 0, 1}));
  EXPECT_EQ(f.reset_generation(host(1)), before);
}

TEST(FramePresenter, AFormatAfterAResettingFenceResetsOnce) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  struct Case {
    uint8_t reason;
    uint64_t resets;
  };
  // The resets are counted over the fence and the format together: a fence with reason 1 leads to
  // one in all, a fence with reason 0 to two.
  for (const Case& c : {Case{1, 1}, Case{0, 2}}) {
    // A fresh fixture for each case, so no binding or queued record carries over.
    Fixture f;
    const auto token = std::make_shared<const SessionToken>();
    g_object_unref(f.presenter.add_viewer_picture(host(1)));
    ASSERT_FALSE(f.presenter.deliver_media_event(sink_event::StreamNotice{host(1), token, 1}));
    // Taken after the notice, which creates the entry and whose own effect on the generation must
    // not be counted.
    const uint64_t start = f.reset_generation(host(1));
    ASSERT_FALSE(f.presenter.deliver_media_event(sink_event::PriorityFence{host(1), token, 1, 0, c.reason}));
    ASSERT_FALSE(f.presenter.deliver_media_event(record_event(host(1), token, 2)));
    EXPECT_EQ(f.reset_generation(host(1)) - start, c.resets) << int(c.reason);
  }
}

TEST(FramePresenter, AMediaErrorEmptiesThePictureWithoutATick) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  Fixture f;
  const auto token = std::make_shared<const SessionToken>();
  auto [picture, shown] = f.bound_picture_showing(token);
  // The report names the current binding and the current reset generation, so it speaks for the
  // stream now shown and not for an earlier one.
  f.media->report_media_failure(host(1), MediaBinding{token, 1}, f.reset_generation(host(1)),
                                decoder_code(DecoderError::DecodeFailed));
  // The main loop runs here with no frame tick installed, so the report alone has to bring about
  // the change.
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return gtk_picture_get_paintable(picture) == nullptr; }));
  g_object_unref(shown);
  g_object_unref(picture);
}

TEST(FramePresenter, ClearingThePicturesEmptiesThemWithoutForgettingBindings) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  Fixture f;
  const auto token = std::make_shared<const SessionToken>();
  auto [picture, shown] = f.bound_picture_showing(token);

  f.presenter.clear_viewer_pictures();
  // No main loop runs in between, so the picture must be empty when the call returns. The widget
  // itself lives on through the caller's reference, although the presenter no longer knows it.
  EXPECT_EQ(gtk_picture_get_paintable(picture), nullptr);
  EXPECT_EQ(f.presenter.picture(host(1)), nullptr);
  // The engine is going away: the media state keeps its entry for its own teardown.
  EXPECT_TRUE(f.media->media_status(host(1), MediaBinding{token, 1}));
  g_object_unref(shown);
  g_object_unref(picture);
}

// While a picture is on the screen its frame clock presents; the wakes of the
// media worker present only while none is.
TEST(FramePresenter, APictureIsShownWhileItsWindowIsMapped) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  Fixture f;
  GtkPicture* picture = f.presenter.add_viewer_picture(host(1));
  // Having a picture is not enough; without a window it is not mapped.
  EXPECT_FALSE(f.presenter.shows_a_picture());
  {
    // The inner scope ends the window before the picture's last reference is dropped.
    vyx::host::testing::TestWindow window(GTK_WIDGET(picture), 64, 64);
    ASSERT_TRUE(window.mapped());
    EXPECT_TRUE(f.presenter.shows_a_picture());
    // Hiding the window unmaps the picture inside it, and the answer must follow at once.
    gtk_widget_set_visible(GTK_WIDGET(window.window()), FALSE);
    EXPECT_FALSE(f.presenter.shows_a_picture());
  }
  g_object_unref(picture);
}

}  // namespace
}  // namespace corvanta::viewer
