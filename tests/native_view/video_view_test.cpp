// The video view over GTK's GStreamer media backend, in a window on the test
// display, playing small clips made at run time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "host/log.hpp"
#include "host/native/native_views.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/native_view/media_clips.hpp"
#include "tests/support/native_host_fixture.hpp"

namespace vyx::host {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::lines_of;

// The event list for each view made by add_video(). It includes Error, so tests can count unwanted
// events as well as wait for expected ones.
const std::vector<ViewEventKind> kMediaEvents = {ViewEventKind::LoadStart, ViewEventKind::Load,
                                                 ViewEventKind::Progress,  ViewEventKind::Buffer,
                                                 ViewEventKind::End,       ViewEventKind::Error};

// Gives -1 for a missing or non-numeric field, so a size or duration that was never sent fails its
// comparison instead of dereferencing null.
double number(const Value& value, const char* field) {
  const Value* f = value.field(field);
  return f && f->as_number() ? *f->as_number() : -1;
}

std::string text(const Value& value, const char* field) {
  const Value* f = value.field(field);
  return f && f->as_text() ? *f->as_text() : "";
}

// The clips are made once for the suite, while each test gets its own host and window. Events
// drained from the host pile up in events_, so the helpers look at everything since the test began
// unless the test clears the list.
class VideoView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clips_ = new testing::MediaClips(); }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }

  void SetUp() override {
    // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown(), where
    // resetting the null pointers does nothing.
    ASSERT_TRUE(testing::init_gtk());
    ASSERT_EQ(clips_->error(), "");
    host_ = std::make_unique<testing::NativeHostFixture>();
    window_ = std::make_unique<testing::TestWindow>(GTK_WIDGET(host_->surface->root()), 160, 120);
  }
  void TearDown() override {
    // The window was built around the root widget of the host's surface, so it goes before the
    // host does.
    window_.reset();
    host_.reset();
  }

  VyxView* add_video(uint32_t id) { return host_->add_view(id, ViewKind::Video, 160, 120, kMediaEvents); }

  // Sends a complete set of properties, not a change. To alter one property, a test edits its own
  // MediaProps and sends it all again.
  void play(uint32_t id, MediaProps props) {
    host_->apply(op::SetMediaSource{std::make_shared<const MediaProps>(std::move(props)), id});
  }

  // The reference leads into the view's entry, so it must not be used after DeleteView. The
  // deletion test fetches what it needs beforehand.
  MediaViewState& media(uint32_t id) { return *host_->surface->native->entries.borrow()->at(id).media; }

  // Runs the main loop, collecting events, until one of `kind` arrives.
  bool run_until_event(ViewEventKind kind, std::chrono::milliseconds timeout = 20s) {
    return testing::run_until(
        [&] {
          for (auto& e : host_->take_events()) events_.push_back(std::move(e));
          // Searches all events collected so far, not just the new batch, so one of this kind from
          // earlier in the test ends the wait at once.
          return std::ranges::any_of(events_, [&](const testing::SentEvent& e) { return e.kind == kind; });
        },
        timeout);
  }
  void run_for(std::chrono::milliseconds span) {
    // The condition never holds, so the main loop runs for the whole span. Tests use this to show
    // that something does not happen.
    testing::run_until([] { return false; }, span);
    for (auto& e : host_->take_events()) events_.push_back(std::move(e));
  }
  std::size_t count(ViewEventKind kind) const {
    return std::ranges::count_if(events_, [&](const testing::SentEvent& e) { return e.kind == kind; });
  }
  // The pointer leads into events_, so collecting more events can invalidate it. Null means that
  // none of this kind has arrived.
  const testing::SentEvent* first(ViewEventKind kind) const {
    auto it = std::ranges::find_if(events_, [&](const testing::SentEvent& e) { return e.kind == kind; });
    return it == events_.end() ? nullptr : &*it;
  }

  // Static because SetUpTestSuite() runs before a fixture object exists.
  static testing::MediaClips* clips_;
  std::unique_ptr<testing::NativeHostFixture> host_;
  std::unique_ptr<testing::TestWindow> window_;
  std::vector<testing::SentEvent> events_;
};

testing::MediaClips* VideoView::clips_ = nullptr;

TEST_F(VideoView, AWebmClipLoadsReportsProgressWhilePlayingAndEnds) {
  add_video(5);
  play(5, MediaProps{.source = clips_->webm(), .progress_interval_ms = 40});
  ASSERT_TRUE(run_until_event(ViewEventKind::End)) << events_.size() << " events";

  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().kind, ViewEventKind::LoadStart);
  EXPECT_EQ(events_.back().kind, ViewEventKind::End);
  EXPECT_EQ(count(ViewEventKind::Load), 1u);
  EXPECT_EQ(count(ViewEventKind::Error), 0u);
  const testing::SentEvent* load = first(ViewEventKind::Load);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->node, 5u);
  EXPECT_NEAR(number(load->value, "duration"), 1.0, 0.1);
  EXPECT_EQ(number(load->value, "width"), 64);
  EXPECT_EQ(number(load->value, "height"), 48);

  // Buffering is reported until the stream loads, then progress follows.
  std::vector<bool> buffering;
  // Starting at -1 lets a first report at time 0 pass. Later reports may repeat a position but not
  // go back.
  double last_time = -1;
  std::size_t progress = 0;
  bool progress_before_load = false;
  bool loaded = false;
  for (const auto& e : events_) {
    if (e.kind == ViewEventKind::Load) loaded = true;
    if (e.kind == ViewEventKind::Buffer) buffering.push_back(*e.value.field("isBuffering")->as_bool());
    if (e.kind != ViewEventKind::Progress) continue;
    progress_before_load = progress_before_load || !loaded;
    ++progress;
    EXPECT_GE(number(e.value, "currentTime"), last_time);
    last_time = number(e.value, "currentTime");
    EXPECT_NEAR(number(e.value, "duration"), 1.0, 0.1);
  }
  // The exact list also rejects repeated reports: {true, true, false} would fail.
  EXPECT_EQ(buffering, (std::vector<bool>{true, false}));
  EXPECT_FALSE(progress_before_load);
  // A clip of about 1 s with a 40 ms interval has room for some 25 reports. Asking for only 3
  // leaves slack for a slow machine.
  EXPECT_GE(progress, 3u);

  GtkWidget* widget = media(5).widget();
  ASSERT_TRUE(GTK_IS_PICTURE(widget));
  // Without controls the picture paints the stream itself, as a GtkMediaStream is also a
  // GdkPaintable.
  EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(widget)), GDK_PAINTABLE(media(5).stream()));
  EXPECT_EQ(gtk_widget_get_parent(widget), GTK_WIDGET(host_->view(5)));
}

TEST_F(VideoView, PausingKeepsTheWidgetAndStopsProgressWhileControlsReplaceTheWidgetAndKeepTheStream) {
  add_video(5);
  // Looping keeps the clip of about one second from running out during the steps below.
  MediaProps props{.source = clips_->webm(), .progress_interval_ms = 20, .paused = true, .loop = true};
  play(5, props);
  ASSERT_TRUE(run_until_event(ViewEventKind::Load));
  GtkWidget* picture = media(5).widget();
  GtkMediaStream* stream = media(5).stream();
  // At a 20 ms interval, 300 ms would bring about 15 progress events if a paused stream still
  // reported them.
  run_for(300ms);
  EXPECT_EQ(count(ViewEventKind::Progress), 0u);
  EXPECT_FALSE(gtk_media_stream_get_playing(stream));

  props.paused = false;
  play(5, props);
  // The same pointer shows that a change of `paused` alone updates the existing widget and does
  // not build a new one.
  EXPECT_EQ(media(5).widget(), picture);
  ASSERT_TRUE(run_until_event(ViewEventKind::Progress));
  EXPECT_TRUE(gtk_media_stream_get_playing(stream));

  props.controls = true;
  play(5, props);
  GtkWidget* video = media(5).widget();
  ASSERT_TRUE(GTK_IS_VIDEO(video));
  // The new GtkVideo takes over the very stream the picture showed, so turning controls on does
  // not load the clip again.
  EXPECT_EQ(gtk_video_get_media_stream(GTK_VIDEO(video)), stream);
  EXPECT_EQ(media(5).stream(), stream);
  EXPECT_TRUE(gtk_video_get_loop(GTK_VIDEO(video)));
  EXPECT_EQ(gtk_widget_get_parent(video), GTK_WIDGET(host_->view(5)));
  EXPECT_EQ(media(5).entry_kind(), kVideoControls);

  props.paused = true;
  play(5, props);
  EXPECT_EQ(media(5).widget(), video);
  EXPECT_FALSE(gtk_media_stream_get_playing(stream));
  // Only one stream was ever loaded.
  EXPECT_EQ(count(ViewEventKind::LoadStart), 1u);
  // Four play() calls with the same source gave one load, so a change to the other properties must
  // not open the source again.
  EXPECT_EQ(count(ViewEventKind::Load), 1u);
}

// Views at 2.0 and 0.5 together give one line. The warning comes once per process, so an earlier
// test that set such a rate in the same process would use it up and leave this capture empty.
TEST_F(VideoView, ARateOtherThanOneWarnsOncePerProcessAndStillPlays) {
  LogCapture capture;
  add_video(5);
  add_video(6);
  play(5, MediaProps{.source = clips_->webm(), .rate = 2.0f});
  play(6, MediaProps{.source = clips_->webm(), .rate = 0.5f});
  ASSERT_TRUE(run_until_event(ViewEventKind::Load));
  EXPECT_TRUE(gtk_media_stream_get_playing(media(5).stream()));
  EXPECT_EQ(lines_of(capture, log::kDeveloper),
            std::vector<std::string>{"Video `rate` is not supported on Linux: it plays at 1×"});
}

TEST_F(VideoView, AssetSourcesResolveInsideTheAssetDirectoryOnly) {
  add_video(5);
  add_video(6);
  add_video(7);
  // Without a location: the error, and no stream.
  play(7, MediaProps{.source = "asset:/clip.webm"});
  // Set only after view 7 has received its source, so that view fails for lack of a directory
  // while views 5 and 6 are resolved against one.
  set_native_asset_location(*host_->surface, AssetDirectory{clips_->dir()});
  play(5, MediaProps{.source = "asset:///clip.webm"});
  // The path leaves the asset directory and comes back by its name: for a directory /tmp/clips it
  // is asset:/../clips/clip.webm. It would lead to a real clip, so the refusal must come from the
  // ".." and not from a missing file.
  play(6, MediaProps{.source = "asset:/../" + std::filesystem::path(clips_->dir()).filename().string() + "/clip.webm"});
  ASSERT_TRUE(run_until_event(ViewEventKind::Load));
  EXPECT_EQ(first(ViewEventKind::Load)->node, 5u);
  EXPECT_EQ(media(6).stream(), nullptr);
  EXPECT_EQ(media(7).stream(), nullptr);
  std::vector<std::string> errors;
  for (const auto& e : events_) {
    if (e.kind == ViewEventKind::Error) errors.push_back(std::to_string(e.node) + " " + text(e.value, "message"));
  }
  // The order is that of the play() calls, 7 before 6. Each message repeats the URI as given.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "7 asset:/clip.webm: no asset directory to resolve it from",
                        "6 not an asset URI: asset:/../" + std::filesystem::path(clips_->dir()).filename().string() +
                            "/clip.webm"}));
}

TEST_F(VideoView, AFileThatCannotBeOpenedErrorsOnceAndLogsOnce) {
  LogCapture capture;
  add_video(5);
  const std::string missing = clips_->dir() + "/missing.webm";
  play(5, MediaProps{.source = missing});
  ASSERT_TRUE(run_until_event(ViewEventKind::Error));
  // Leaves time for a second error to show up before the counts are checked.
  run_for(200ms);
  EXPECT_EQ(count(ViewEventKind::Error), 1u);
  EXPECT_EQ(count(ViewEventKind::Load), 0u);
  const std::string message = text(first(ViewEventKind::Error)->value, "message");
  EXPECT_FALSE(message.empty());
  // The message also goes into the developer log, where a line break would split the entry.
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(lines_of(capture, log::kDeveloper), std::vector<std::string>{"video " + missing + ": " + message});
  EXPECT_FALSE(gtk_media_stream_get_playing(media(5).stream()));
}

TEST_F(VideoView, SeekingMovesThePlaybackPosition) {
  add_video(5);
  // Paused, so that the position changes through the seeks and not through playback.
  play(5, MediaProps{.source = clips_->webm(), .paused = true});
  ASSERT_TRUE(run_until_event(ViewEventKind::Load));
  GtkMediaStream* stream = media(5).stream();
  ASSERT_TRUE(gtk_media_stream_is_seekable(stream));
  host_->apply(op::Command{cmd::Seek{0.5}, 5});
  // Timestamps are in microseconds: 0.5 s is 500000, and the bound of 400000 accepts a landing up
  // to 0.1 s early.
  EXPECT_TRUE(testing::run_until(
      [&] { return !gtk_media_stream_is_seeking(stream) && gtk_media_stream_get_timestamp(stream) >= 400000; }, 10s));
  // Not a number goes back to the start.
  host_->apply(op::Command{cmd::Seek{std::nan("")}, 5});
  // The position was at least 400000 before, so falling below 100000 takes a real move back.
  EXPECT_TRUE(testing::run_until(
      [&] { return !gtk_media_stream_is_seeking(stream) && gtk_media_stream_get_timestamp(stream) < 100000; }, 10s));
}

TEST_F(VideoView, DeletingTheViewStopsTheStreamRemovesTheTimerAndFreezesThePicture) {
  add_video(5);
  // With looping on, the stream would play on after the deletion unless the view stops it.
  play(5, MediaProps{.source = clips_->webm(), .loop = true});
  ASSERT_TRUE(run_until_event(ViewEventKind::Progress));
  // These references keep the stream and the picture alive past DeleteView, so their final state
  // can be inspected.
  corvanta::glib::ObjectPtr<GtkMediaStream> stream(GTK_MEDIA_STREAM(g_object_ref(media(5).stream())));
  corvanta::glib::ObjectPtr<GtkWidget> picture(GTK_WIDGET(g_object_ref(media(5).widget())));
  // Read now because the entry is gone after the deletion. Zero would mean no timer, and the
  // lookup below would prove nothing.
  const guint timer = media(5).progress_timer();
  ASSERT_NE(timer, 0u);

  host_->apply(op::DeleteView{5});
  EXPECT_EQ(host_->surface->native->entries.borrow()->count(5), 0u);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
  EXPECT_FALSE(gtk_media_stream_get_playing(stream.get()));
  EXPECT_EQ(gtk_media_file_get_file(GTK_MEDIA_FILE(stream.get())), nullptr);
  GdkPaintable* frame = gtk_picture_get_paintable(GTK_PICTURE(picture.get()));
  ASSERT_NE(frame, nullptr);
  // The picture must hold a still image and not the stream, yet keep the clip's width of 64.
  EXPECT_NE(frame, GDK_PAINTABLE(stream.get()));
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(frame), 64);
  // Drops what came before the deletion, so that anything found after the wait was delivered
  // later.
  events_.clear();
  run_for(200ms);
  EXPECT_TRUE(events_.empty());
}

// The child plays the H.264 clip with a plug-in registry that has no H.264
// decoder and prints what it saw.
TEST_F(VideoView, WithoutAnH264DecoderTheMp4ClipReportsTheMissingPlugin) {
  const std::filesystem::path plugins = GST_PLUGIN_DIR;
  const std::filesystem::path dir = clips_->dir() + "/registry";
  std::filesystem::create_directories(dir / "plugins");
  for (const auto& entry : std::filesystem::directory_iterator(plugins)) {
    const auto name = entry.path().filename();
    // Links each installed plug-in except these two into a private directory, so the child differs
    // from a normal run only in its decoders.
    if (name != "libgstlibav.so" && name != "libgstopenh264.so") {
      std::filesystem::create_symlink(entry.path(), dir / "plugins" / name);
    }
  }
  // The changes go into a copy of the environment, so this process and the second run below keep
  // the normal plug-ins.
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "GST_PLUGIN_SYSTEM_PATH_1_0", (dir / "plugins").c_str(), TRUE);
  env = g_environ_setenv(env, "GST_PLUGIN_PATH_1_0", "", TRUE);
  // A registry file of its own keeps the child from reading or overwriting the user's plug-in
  // cache.
  env = g_environ_setenv(env, "GST_REGISTRY_1_0", (dir / "registry.bin").c_str(), TRUE);
  std::string program = VIDEO_VIEW_PROBE;
  std::string clip = clips_->mp4();
  char* argv[] = {program.data(), clip.data(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr));
  g_strfreev(env);
  const std::string output = out ? out : "";
  g_free(out);
  // Checks that the probe exited with 0. It does so even after a playback error, and returns 2 for
  // a wrong argument count or when GTK cannot start.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;

  const std::string hint =
      " No installed GStreamer plug-in can play this format (H.264 / AAC need gst-libav or gst-plugins-ugly / -bad).";
  std::vector<std::string> errors;
  std::vector<std::string> logs;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Strips the prefixes the probe prints, 6 characters for "error " and 4 for "log ".
    if (line.starts_with("error ")) errors.push_back(line.substr(6));
    if (line.starts_with("log ")) logs.push_back(line.substr(4));
  }
  ASSERT_EQ(errors.size(), 1u) << output;
  EXPECT_TRUE(errors[0].ends_with(hint)) << errors[0];
  EXPECT_EQ(logs, std::vector<std::string>{"video " + clip + ": " + errors[0]}) << output;
  EXPECT_EQ(output.find("load "), std::string::npos) << output;

  // With every installed plug-in the same clip plays.
  gchar* full = nullptr;
  // A null environment lets the child inherit this process's own.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &full, nullptr, &status, nullptr));
  // Comparing the whole output also rules out error, late and log lines. 64 is the width of the
  // clip.
  EXPECT_STREQ(full, "load 64\n");
  g_free(full);
}

}  // namespace
}  // namespace vyx::host
