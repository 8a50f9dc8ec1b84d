// Image loading, image views, animation and image drawing on the test
// display, with real worker threads, a local HTTP server and the GLib loop.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/image/image_animation.hpp"
#include "host/image/image_decoder.hpp"
#include "host/image/image_loading.hpp"
#include "host/image/image_paint.hpp"
#include "host/image/image_view.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/testing/local_http_server.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host::testing {
namespace {

using namespace std::chrono_literals;

// Drives the image code from three sides and checks what comes out. View tests push op batches
// through the surface inbox with run() and read the answers as view events that take_events()
// drains from the mailbox into a growing history. Loader tests call load_image_view directly and
// turn the main loop with run_until until the completion callback has run. Animation tests put a
// hand-set clock in place of the real one and give it back at their end. Drawing tests fill an
// ImageState by hand and look at the serialized render nodes or the rendered pixels.
std::string png_bytes(int w, int h, uint32_t rgba = 0x3366ccff) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, w, h);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // The length is passed because PNG data contains zero bytes; built from the pointer alone, the
  // string would stop at the first of them.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

ImageSource source_of(const std::string& uri) {
  ImageSource s;
  s.uri = std::make_shared<const std::string>(uri);
  return s;
}

// A copy of what a ViewEvent carried, kept after the drained mailbox item is gone.
struct Event {
  uint32_t node;
  uint32_t kind;
  Value value;
};

// A load for a frame of that size in points, with contain as the fit. Two loads with the same uri
// and the same request can share one decode or one cache entry.
LoadRequest request(float w, float h) {
  LoadRequest r;
  r.frame_width = w;
  r.frame_height = h;
  r.fit = vyx::image::kFitContain;
  return r;
}

// Fixture with a mapped 300 by 200 window around the surface's root view, which has id 1 and is
// the parent the tests insert under. The surface's sender feeds mailbox_, so what the host reports
// can be read back here.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_gtk());
    surface_ = create_surface(DisplayInfo{}, shared_hooks_);
    // run() pushes into this inbox, so it has to exist before the first batch.
    surface_->inbox = std::make_shared<SurfaceInbox>();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    window_.emplace(GTK_WIDGET(surface_->root()), 300, 200);
    ASSERT_TRUE(window_->mapped());
    char* dir = g_dir_make_tmp("image-test-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    // The surface is torn down while its window still stands, then the window goes, then the
    // fixture's reference to the surface. The files are unlinked before the directory because
    // g_rmdir removes empty directories only.
    destroy_surface(*surface_);
    window_.reset();
    surface_.reset();
    for (const std::string& file : files_) g_unlink(file.c_str());
    g_rmdir(dir_.c_str());
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // An explicit length again: with -1 GLib would measure the data up to its first zero byte and
    // cut an image short.
    g_file_set_contents(path.c_str(), bytes.data(), gssize(bytes.size()), nullptr);
    files_.push_back(path);
    return path;
  }
  // Pushes and pumps in one call, so the ops have been applied when it returns. Loads they start
  // on worker threads are still open then and need run_until.
  void run(OpBatch batch) {
    surface_->inbox->push(inbox::OpBatch{std::move(batch)});
    pump_surface(*surface_);
  }
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }
  // Returns the whole history since the start of the test, not just the new events. Draining
  // empties the mailbox, so without events_ a second poll would lose what the first one saw. Other
  // kinds of message are dropped.
  std::vector<Event> take_events() {
    for (auto& item : mailbox_->take_all()) {
      if (auto* message = std::get_if<EngineMessage>(&item)) {
        if (auto* event = std::get_if<msg::ViewEvent>(&message->payload)) {
          events_.push_back({event->node, event->kind, event->value});
        }
      }
    }
    return events_;
  }
  // Kinds for one node in order of arrival, from the same history. A polling condition can
  // therefore compare the total count, and an expectation after it still sees the full sequence.
  std::vector<uint32_t> event_kinds(uint32_t node) {
    std::vector<uint32_t> kinds;
    for (const Event& e : take_events()) {
      if (e.node == node) kinds.push_back(e.kind);
    }
    return kinds;
  }
  // An image view of that size listening for the load events.
  OpBatch image_view(uint32_t id, float w, float h, std::optional<ImageSource> source, ImageProps props = {},
                     uint8_t fit = vyx::image::kFitContain) {
    // Progress is in the mask as well, so an expected list without it also says that loading a
    // local file reports no progress.
    EventMask mask;
    for (ViewEventKind k : {ViewEventKind::Load, ViewEventKind::Error, ViewEventKind::LoadStart,
                            ViewEventKind::LoadEnd, ViewEventKind::Progress}) {
      mask.set(uint32_t(k));
    }
    // The event mask comes before SetImage: a cached image reports inside the batch, and the view
    // has to be listening by then.
    return {op::CreateView{id, ViewKind::Image}, op::InsertChild{0, 0, 1, id}, op::SetFrame{0, 0, w, h, id},
            op::SetEventMask{mask, id}, op::SetImage{props, std::move(source), id, fit}};
  }

  // Loads of one image by `count` waiters at one size; each result lands in
  // the shared `results`, so a completion that comes after a failed
  // assertion still has its place. On a loaded machine the first decode can
  // end before a later load starts, which is then a cache hit without a task:
  // such a round shows nothing about a shared decode, so it is drawn again
  // with a fresh file.
  struct Waiters {
    // An empty entry stands for a load that finished inside the call, as a cache hit does.
    std::vector<std::optional<ImageTask>> tasks;
    // Slot i belongs to tasks[i] and stays empty while that load is open or after it was
    // cancelled.
    std::shared_ptr<std::vector<std::optional<ImageResult>>> results;
    // Taken before the first load of the round, so the difference to a later reading is the number
    // of decodes the round caused.
    uint64_t decodes_before = 0;
    std::string path;
  };
  // Returns loads that all have a live task, or an empty Waiters once 20 rounds have failed.
  // Callers have to assert the number of tasks before they index into it.
  Waiters waiting_loads(const std::string& name, const std::string& bytes, int count, float size) {
    for (int round = 0; round < 20; ++round) {
      // The round number in the name gives a new path, hence a new cache key; the same file again
      // would be answered from the cache and could not show a shared decode.
      const std::string path = write_file(std::to_string(round) + "-" + name, bytes);
      Waiters waiters{{}, std::make_shared<std::vector<std::optional<ImageResult>>>(count), image_decodes_started(),
                      path};
      for (int i = 0; i < count; ++i) {
        // The callback holds the results vector by shared pointer, not the local Waiters, which is
        // moved or destroyed while loads are still open.
        waiters.tasks.push_back(load_image_view(*surface_, source_of(path), request(size, size), nullptr,
                                                [results = waiters.results, i](ImageResult r) {
                                                  (*results)[i] = std::move(r);
                                                }));
      }
      if (std::ranges::all_of(waiters.tasks, [](const auto& task) { return task.has_value(); })) return waiters;
      // Gives up the loads of a round that is not used, so that they do not run on beside the next
      // one.
      for (auto& task : waiters.tasks) {
        if (task) cancel_image_task(*task);
      }
    }
    // ADD_FAILURE records the failure and carries on, since the ASSERT macros cannot return from a
    // function with a result. The empty value then stops the caller at its own size assertion.
    ADD_FAILURE() << "in every round the first decode ended before the last load started";
    return {};
  }

  // Has to stay above hooks_: members are initialized in order of declaration, and the reference
  // binds to what this pointer holds.
  std::shared_ptr<RenderHooks> shared_hooks_ = std::make_shared<RenderHooks>();
  RenderHooks& hooks_ = *shared_hooks_;
  std::shared_ptr<Surface> surface_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::optional<TestWindow> window_;
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<Event> events_;
};

// --- loading ---

TEST_F(ImageTest, UnsupportedSourcesCompleteAtOnceWithoutATask) {
  // A path without a leading slash, a scheme that is not loaded, and an asset uri. The failure is
  // read right after the call, so the callback must have run within it.
  for (const char* uri : {"icon.png", "ftp://host/a.png", "asset:/a.png"}) {
    std::optional<std::string> failure;
    auto task = load_image_view(*surface_, source_of(uri), request(10, 10), nullptr,
                                [&](ImageResult r) { failure = r ? "loaded" : r.error(); });
    EXPECT_FALSE(task);
    EXPECT_EQ(failure, "unsupported image source `" + std::string(uri) + "`");
  }
}

TEST_F(ImageTest, LoadsOfOneImageShareADecodeAndCancelOnlyTheirOwnPlace) {
  Waiters waiters = waiting_loads("shared.png", png_bytes(1000, 500), 3, 100);
  ASSERT_EQ(waiters.tasks.size(), 3u);
  const std::vector<std::optional<ImageResult>>& results = *waiters.results;
  // The middle one of three is cancelled, which leaves a waiter on either side of the gap. A
  // cancel that dropped the wrong place, or the whole decode, would keep the wait below from
  // ending.
  cancel_image_task(*waiters.tasks[1]);
  waiters.tasks[1].reset();
  ASSERT_TRUE(run_until([&] { return results[0] && results[2]; }));
  EXPECT_FALSE(results[1]);
  EXPECT_EQ(image_decodes_started() - waiters.decodes_before, 1u);
  const ImageResult& first = *results[0];
  ASSERT_TRUE(first) << first.error();
  // The reported size is that of the source image, although the texture below it was decoded much
  // smaller.
  EXPECT_EQ(first->size, ImageSize(PixelSize{1000, 500}));
  EXPECT_EQ(gdk_texture_get_width(first->texture.get()), 128);  // contain 100 points at scale 1
  // Both waiters get the same texture object, not two equal decodes.
  EXPECT_EQ(first->texture, (*results[2])->texture);

  // Now cached: the completion runs inside the call, no task comes back.
  bool hit = false;
  auto again = load_image_view(*surface_, source_of(waiters.path), request(100, 100), nullptr, [&](ImageResult r) {
    hit = r && r->texture == first->texture;
  });
  EXPECT_FALSE(again);
  EXPECT_TRUE(hit);
}

TEST_F(ImageTest, CancellingEveryWaiterDropsTheSharedDecode) {
  Waiters waiters = waiting_loads("dropped.png", png_bytes(64, 64), 2, 10);
  ASSERT_EQ(waiters.tasks.size(), 2u);
  for (auto& task : waiters.tasks) cancel_image_task(*task);
  waiters.tasks.clear();
  // A condition that stays false turns this into a plain wait of 300 ms with the main loop
  // running, time enough for a completion that should not come to show up.
  run_until([] { return false; }, 300ms);
  EXPECT_FALSE((*waiters.results)[0] || (*waiters.results)[1]);
  EXPECT_EQ(image_decodes_in_flight(), 0u);
}

TEST_F(ImageTest, WebImagesReportProgressAndFailures) {
  vyx::testing::LocalHttpServer server;
  const std::string png = png_bytes(40, 20);
  server.set("/a.png", {200, png, true});
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  std::optional<ImageResult> result;
  // The callback writes into locals by reference, which holds because the test waits for the
  // result before they go out of scope.
  auto callback = std::make_shared<const std::function<void(uint64_t, uint64_t)>>(
      [&](uint64_t loaded, uint64_t total) { progress.emplace_back(loaded, total); });
  auto task = load_image_view(*surface_, source_of(server.url("/a.png")), request(40, 20), callback,
                              [&](ImageResult r) { result = std::move(r); });
  ASSERT_TRUE(task);
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  ASSERT_TRUE(*result) << result->error();
  ASSERT_FALSE(progress.empty());
  // The last report has loaded equal to total, both the length of the body sent, so progress ends
  // at the full size.
  EXPECT_EQ(progress.back(), (std::pair<uint64_t, uint64_t>{png.size(), png.size()}));

  // Cleared first, or the next wait would end at once on the earlier result. The task returned
  // below is thrown away without a cancel, and the load still has to complete.
  result.reset();
  load_image_view(*surface_, source_of(server.url("/gone.png")), request(40, 20), nullptr,
                  [&](ImageResult r) { result = std::move(r); });
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().find("404"), std::string::npos);
}

TEST_F(ImageTest, ImageInfoAnswersFromTheHeaderOnTheRootView) {
  vyx::testing::LocalHttpServer server;
  const std::string path = write_file("info.png", png_bytes(321, 123));
  const uint64_t decodes_before = image_decodes_started();
  // Three requests with one answer each: a local file, a web address the server does not know, and
  // a source that cannot be loaded. The answers may come in any order, so the id in the event
  // tells them apart.
  run_image_info_command(*surface_, cmd::ImageInfo{7, path});
  run_image_info_command(*surface_, cmd::ImageInfo{8, server.url("/missing.png")});
  run_image_info_command(*surface_, cmd::ImageInfo{9, "relative.png"});
  // Counts from zero on each poll because take_events() returns the full history; adding up across
  // polls would count early answers twice.
  auto answered = [&] {
    int n = 0;
    for (const Event& e : take_events()) n += e.kind == uint32_t(ViewEventKind::ImageInfo) ? 1 : 0;
    return n == 3;
  };
  ASSERT_TRUE(run_until(answered));
  // The decode counter has not moved, so width and height were found without decoding the picture.
  EXPECT_EQ(image_decodes_started(), decodes_before);
  for (const Event& e : events_) {
    EXPECT_EQ(e.node, 1u);
    const double id = *e.value.field("id")->as_number();
    if (id == 7) {
      EXPECT_EQ(*e.value.field("width")->as_number(), 321);
      EXPECT_EQ(*e.value.field("height")->as_number(), 123);
    } else if (id == 8) {
      EXPECT_NE(e.value.field("error")->as_text()->find("404"), std::string::npos);
    } else {
      EXPECT_EQ(*e.value.field("error")->as_text(), "unsupported image source `relative.png`");
    }
  }
}

// --- views ---

TEST_F(ImageTest, AFailedLoadKeepsThePlaceholderAndEndsWithErrorThenLoadEnd) {
  ImageProps props;
  props.placeholder = source_of(write_file("placeholder.png", png_bytes(8, 8)));
  run(image_view(2, 50, 50, source_of(dir_ + "/missing.png"), props));
  auto kinds = [&] { return event_kinds(2); };
  ASSERT_TRUE(run_until([&] { return kinds().size() == 3; }));
  // In order LoadStart, Error, LoadEnd. The placeholder loads too but adds no events, or there
  // would be more than three.
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{25, 8, 42}));
  // The placeholder is a load of its own and may finish after the main image has failed, so it
  // gets its own wait.
  ASSERT_TRUE(run_until([&] { return view_state(view(2))->image->placeholder_image.has_value(); }));
  EXPECT_FALSE(view_state(view(2))->image->main_image);
  // Index 1 is the Error event, as view 2 is the sole sender here; its text names the file.
  EXPECT_NE(events_[1].value.as_text()->find("missing.png"), std::string::npos);
}

TEST_F(ImageTest, ACachedImageLoadsWithoutLoadStartAndWithoutFade) {
  const std::string path = write_file("cached.png", png_bytes(60, 30));
  ImageProps fading;
  fading.fade_in_ms = 300;
  run(image_view(2, 60, 30, source_of(path), fading));
  ASSERT_TRUE(run_until([&] { return event_kinds(2).size() == 3; }));
  EXPECT_EQ(event_kinds(2), (std::vector<uint32_t>{25, 7, 42}));
  EXPECT_EQ(*events_[1].value.field("width")->as_number(), 60);
  // The fade has to outlast the time between the last event and this check, which is what its 300
  // ms are for.
  EXPECT_NE(view_state(view(2))->image->fade, FadePhase::None) << "an asynchronous load fades in";

  run(image_view(3, 60, 30, source_of(path), fading));
  // No run_until here: Load and LoadEnd are already in the mailbox when run() returns. LoadStart
  // is absent since nothing was waited for, and the image stands at full opacity.
  EXPECT_EQ(event_kinds(3), (std::vector<uint32_t>{7, 42}));
  auto s = view_state(view(3));
  EXPECT_TRUE(s->image->main_image);
  EXPECT_EQ(s->image->fade, FadePhase::None);
  EXPECT_EQ(s->image->fade_opacity, 1.0f);
}

TEST_F(ImageTest, UpdatesBeforeLayoutLoadTheLastSourceOnce) {
  const std::string first = write_file("first.png", png_bytes(10, 10));
  const std::string last = write_file("last.png", png_bytes(20, 20));
  // With a frame of 0 by 0 there is no size to decode for, so the first source is merely noted and
  // then replaced. The frame at the end of the batch starts the one load; a load of first.png
  // would add a second LoadStart.
  OpBatch batch = image_view(2, 0, 0, source_of(first));
  batch.push_back(op::SetImage{{}, source_of(last), 2, 1});
  batch.push_back(op::SetFrame{0, 0, 40, 40, 2});
  run(std::move(batch));
  ASSERT_TRUE(run_until([&] { return view_state(view(2))->image->main_image.has_value(); }));
  EXPECT_EQ(view_state(view(2))->image->main_image->size, ImageSize(PixelSize{20, 20}));
  EXPECT_EQ(event_kinds(2), (std::vector<uint32_t>{25, 7, 42}));
}

TEST_F(ImageTest, ResizingOutsideTheBandReDecodes) {
  const std::string path = write_file("square.png", png_bytes(4000, 4000));
  // The widths expected in this test match powers of the square root of two at or above the longer
  // edge: 100 gives 128 because 90.5 is too small, 200 gives 256 because 181 is, and 40 gives 45.
  // The source is 4000 pixels wide, so its own size limits none of them.
  run(image_view(2, 100, 100, source_of(path), {}, vyx::image::kFitCover));
  // Zero while no image is shown, which none of the waits accept.
  auto width = [&] {
    auto s = view_state(view(2));
    return s->image->main_image ? gdk_texture_get_width(s->image->main_image->texture.get()) : 0;
  };
  ASSERT_TRUE(run_until([&] { return width() == 128; }));
  run({op::SetFrame{0, 0, 120, 100, 2}});
  EXPECT_FALSE(view_state(view(2))->image->main_task) << "128 still fits 120 points";
  run({op::SetFrame{0, 0, 200, 100, 2}});
  ASSERT_TRUE(run_until([&] { return width() == 256; }));
  // A much smaller frame decodes again as well, so the band has a lower end and not just an upper
  // one.
  run({op::SetFrame{0, 0, 40, 40, 2}});
  ASSERT_TRUE(run_until([&] { return width() == 45; }));
  EXPECT_EQ(event_kinds(2), (std::vector<uint32_t>{25, 7, 42})) << "re-decodes send no events";
}

// --- animation ---

int64_t fake_now = 0;
// Counts in microseconds, while frame delays are in milliseconds: 100 ms show up as 100000 in the
// deadlines.
int64_t fake_clock() { return fake_now; }

TEST_F(ImageTest, AnimationsFollowTheirDelaysCatchUpAndFinish) {
  set_animation_clock(fake_clock);
  auto frames = std::make_shared<AnimationFrames>();
  for (int i = 0; i < 3; ++i) {
    frames->textures.push_back(adopt_texture(GDK_TEXTURE(gdk_memory_texture_new(
        1, 1, GDK_MEMORY_R8G8B8A8, g_bytes_new_static("\xff\x00\x00\xff", 4), 4))));
  }
  // played_delay turns the 0 and 10 ms of the file into 100 ms and leaves 20 ms as they are, so
  // one play lasts 220 ms.
  frames->delays_ms = {played_delay(0), played_delay(10), played_delay(20)};
  frames->loop_count = 2;
  VyxView* v = test_view(5, {0, 0, 10, 10}, ViewKind::Image);
  set_view_hooks(v, shared_hooks_);
  // A new widget has a floating reference. Sinking it makes the test an owner, which the unref at
  // the end pairs with.
  g_object_ref_sink(v);
  AnimationState state;
  state.frames = frames;
  fake_now = 1000000;
  // The first call has no deadline yet. It sets one a full delay ahead, 1000000 + 100000, arms the
  // timer and reports no change of frame.
  EXPECT_FALSE(advance_animation_frame(state, GTK_WIDGET(v)));
  EXPECT_EQ(state.deadline, fake_now + 100000);
  EXPECT_NE(state.timer_source, 0u);
  // Removes the GLib timer so that it cannot step the animation behind the test's back. The
  // deadline stays: the first step below still expects 1100000, not a new one counted from its own
  // time.
  stop_animation_timer(state);

  // One call at time `at` and what it must leave behind. A deadline of 0 means that it is not
  // compared, since nothing is due after the last frame.
  struct Step {
    int64_t at;
    bool changed;
    std::size_t frame;
    int64_t deadline;
  };
  // A slightly late frame counts from its old deadline: at 1230000 the next is 1220000 + 100000,
  // so the delay is not carried on. At 4500000 that sum would be 1420000, already past, so the
  // time starts afresh at 4500000 + 100000 and no frames are rushed through.
  const Step steps[] = {
      {1099999, false, 0, 1100000},  // not yet due
      {1100000, true, 1, 1200000},   // 0 and 10 ms play at 100 ms
      {1200000, true, 2, 1220000},   // 20 ms stays 20 ms
      {1230000, true, 0, 1320000},   // second play; late by 10 ms, counted on
      {4500000, true, 1, 4600000},   // 3 s late: one frame on, timed from now
      {4600000, true, 2, 4620000},
      {4620000, false, 2, 0},        // after two plays it stops on the last frame
  };
  for (const Step& step : steps) {
    fake_now = step.at;
    EXPECT_EQ(advance_animation_frame(state, GTK_WIDGET(v)), step.changed) << step.at;
    EXPECT_EQ(state.frame_index, step.frame) << step.at;
    if (step.deadline) {
      EXPECT_EQ(state.deadline, step.deadline) << step.at;
    }
    stop_animation_timer(state);
  }
  EXPECT_FALSE(state.deadline_set);
  EXPECT_EQ(state.timer_source, 0u);
  g_object_unref(v);
  // The clock is global, so the real one has to be put back for the tests that follow.
  set_animation_clock(nullptr);
}

TEST_F(ImageTest, UnmappingPausesAnAnimationAndMappingGivesItsFrameAFullDelay) {
  set_animation_clock(fake_clock);
  auto frames = std::make_shared<AnimationFrames>();
  for (int i = 0; i < 2; ++i) {
    frames->textures.push_back(adopt_texture(GDK_TEXTURE(gdk_memory_texture_new(
        1, 1, GDK_MEMORY_R8G8B8A8, g_bytes_new_static("\x00\xff\x00\xff", 4), 4))));
  }
  frames->delays_ms = {500, 500};
  run({op::CreateView{2, ViewKind::Image}, op::InsertChild{0, 0, 1, 2}, op::SetFrame{0, 0, 10, 10, 2}});
  VyxView* v = view(2);
  ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(v)));
  fake_now = 5000000;
  {
    // The scope ends this hold on the view state before visibility changes, because the map
    // handlers work on the same state.
    auto s = view_state_mut(v);
    // A view made by CreateView already has its ImageState; the views built by hand further down
    // have to be given one.
    s->image->animation.emplace();
    s->image->animation->frames = frames;
    // Not the first frame, so a restart from 0 on mapping would be noticed.
    s->image->animation->frame_index = 1;
  }
  connect_animation_map_handlers(v);
  // The view was mapped before the handlers were connected, so it is hidden and shown once to make
  // the map handler run.
  gtk_widget_set_visible(GTK_WIDGET(v), false);
  gtk_widget_set_visible(GTK_WIDGET(v), true);
  {
    auto s = view_state(v);
    ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(v)));
    EXPECT_TRUE(s->image->animation->deadline_set) << "mapping armed the frame";
    EXPECT_EQ(s->image->animation->deadline, 5500000);
    EXPECT_NE(s->image->animation->timer_source, 0u);
  }
  // 200 ms into a delay of 500 ms. The 300 ms left over are not kept: after the second mapping the
  // deadline is 9000000 + 500000.
  fake_now = 5200000;
  gtk_widget_set_visible(GTK_WIDGET(v), false);
  {
    auto s = view_state(v);
    EXPECT_FALSE(s->image->animation->deadline_set);
    EXPECT_EQ(s->image->animation->timer_source, 0u);
  }
  fake_now = 9000000;
  gtk_widget_set_visible(GTK_WIDGET(v), true);
  {
    auto s = view_state(v);
    EXPECT_EQ(s->image->animation->frame_index, 1u);
    EXPECT_EQ(s->image->animation->deadline, 9500000) << "the frame shown gets its full delay again";
  }
  set_animation_clock(nullptr);
}

// --- drawing ---

TEST_F(ImageTest, ContentRectanglesFollowFitPositionAndPixelSnapping) {
  ImageState image;
  auto rect = [&](uint8_t fit, float scale = 1) {
    image.fit = fit;
    // A 200 by 100 image in a box of 100 by 100. Contain halves it to 100 by 50 and centres it at
    // y 25; cover and none both keep 200 by 100 and hang over by 50 on the left and right;
    // scale-down takes the smaller of none and contain.
    graphene_rect_t r = image_content_rect(image, PixelSize{200, 100}, std::nullopt, 100, 100, scale);
    return std::vector<float>{r.origin.x, r.origin.y, r.size.width, r.size.height};
  };
  EXPECT_EQ(rect(vyx::image::kFitContain), (std::vector<float>{0, 25, 100, 50}));
  EXPECT_EQ(rect(vyx::image::kFitCover), (std::vector<float>{-50, 0, 200, 100}));
  EXPECT_EQ(rect(vyx::image::kFitNone), (std::vector<float>{-50, 0, 200, 100}));
  EXPECT_EQ(rect(vyx::image::kFitScaleDown), (std::vector<float>{0, 25, 100, 50}));
  EXPECT_EQ(rect(vyx::image::kFitFill), (std::vector<float>{0, 0, 100, 100}));
  image.position_x = PositionComponent{0, 0, true};
  // At scale 1.5 an offset of 10.2 points is 15.3 device pixels, which rounds to 15 and goes back
  // to 10 points. The x of 0 is also the right-aligned place, as the content is as wide as the
  // box.
  image.position_y = PositionComponent{0, 10.2f, false};
  EXPECT_EQ(rect(vyx::image::kFitContain, 1.5f), (std::vector<float>{0, 10, 100, 50.f}))
      << "x against the right edge; 10.2 snaps to 10 at scale 1.5";
}

TEST_F(ImageTest, ATintedIconShowsTheTintWhereOpaqueOnly) {
  // Left half opaque black, right half transparent.
  std::vector<uint8_t> pixels(8 * 8 * 4, 0);
  // Sets the fourth byte of each pixel, the alpha, in columns 0 to 3. The colour stays black, so
  // green in the result can come from the tint alone.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) pixels[(y * 8 + x) * 4 + 3] = 255;
  }
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  Texture texture = adopt_texture(gdk_memory_texture_new(8, 8, GDK_MEMORY_R8G8B8A8, bytes, 32));
  // The texture keeps its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);
  VyxView* v = test_view(1, {0, 0, 40, 40}, ViewKind::Image);
  set_view_hooks(v, shared_hooks_);
  {
    auto s = view_state_mut(v);
    s->image = std::make_shared<ImageState>();
    s->image->fit = vyx::image::kFitFill;
    s->image->main_image = ShownImage{texture, nullptr, PixelSize{8, 8}};
    s->style.edit().tint_color = OptionalColor{true, 0x00ff00ff};
  }
  TestWindow window(GTK_WIDGET(v), 40, 40);
  ASSERT_TRUE(window.settle(GTK_WIDGET(v)));
  RenderNodePtr node = render_node_of(GTK_WIDGET(v));
  const Pixels px = render_pixels(GTK_WIDGET(v), node.get(), GRAPHENE_RECT_INIT(0, 0, 40, 40));
  // The 8 pixel icon fills 40 points, so its opaque half ends at x 20. Both samples, 5 and 35, lie
  // well away from the edge, where scaling blends the two halves.
  EXPECT_EQ((std::vector<int>{px.at(5, 20)[0], px.at(5, 20)[1], px.at(5, 20)[2], px.at(5, 20)[3]}),
            (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(px.at(35, 20)[3], 0);
}

TEST_F(ImageTest, AFadeDrawsThePlaceholderUnderTheTranslucentImageAndBlurEnlarges) {
  GBytes* bytes = g_bytes_new_static("\x10\x20\x30\xff", 4);
  Texture texture = adopt_texture(gdk_memory_texture_new(1, 1, GDK_MEMORY_R8G8B8A8, bytes, 4));
  g_bytes_unref(bytes);
  VyxView* v = test_view(1, {0, 0, 100, 100}, ViewKind::Image);
  set_view_hooks(v, shared_hooks_);
  {
    auto s = view_state_mut(v);
    s->image = std::make_shared<ImageState>();
    s->image->main_image = ShownImage{texture, nullptr, PixelSize{1, 1}};
    s->image->placeholder_image = ShownImage{texture, nullptr, PixelSize{1, 1}};
    // Phase and opacity are set by hand with no fade driving them, so 0.4 is still there when it
    // is painted.
    s->image->fade = FadePhase::Running;
    s->image->fade_opacity = 0.4f;
  }
  GtkSnapshot* snapshot = gtk_snapshot_new();
  paint_image_content(v, snapshot, 1);
  // Freeing the snapshot to a node consumes it, which is why the second half of the test makes a
  // new one.
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  std::string dump = serialize(node.get());
  EXPECT_NE(dump.find("opacity: 0.4"), std::string::npos) << dump;
  // Counts texture nodes in the dump. Both images use the same texture, so it is the number that
  // shows the placeholder and the main image were both drawn.
  const std::size_t textures = [&] {
    std::size_t n = 0;
    for (std::size_t at = dump.find("texture {"); at != std::string::npos; at = dump.find("texture {", at + 1)) ++n;
    return n;
  }();
  EXPECT_EQ(textures, 2u);

  {
    auto s = view_state_mut(v);
    s->image->fade = FadePhase::None;
    s->image->blur_radius = 5;
  }
  snapshot = gtk_snapshot_new();
  paint_image_content(v, snapshot, 1);
  node.reset(gtk_snapshot_free_to_node(snapshot));
  dump = serialize(node.get());
  EXPECT_NE(dump.find("blur"), std::string::npos) << dump;
  // A blur radius of 5 widens the 100 by 100 content by 10 on each side, twice the radius: origin
  // -10 and size 120.
  EXPECT_NE(dump.find("bounds: -10 -10 120 120"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("opacity"), std::string::npos) << "after the fade only the main image shows";
  // This view never had a parent and is still floating; sinking and then dropping the reference
  // frees it.
  g_object_ref_sink(v);
  g_object_unref(v);
}

// An icon squeezed to no width and a view scaled to nothing draw nothing:
// drawn, their textures would sit under a matrix that the software renderer
// cannot invert, and it would print a drawing failure for each.
TEST_F(ImageTest, NothingIsDrawnUnderAScaleOfZero) {
  GBytes* bytes = g_bytes_new_static("\x10\x20\x30\xff", 4);
  Texture texture = adopt_texture(gdk_memory_texture_new(1, 1, GDK_MEMORY_R8G8B8A8, bytes, 4));
  g_bytes_unref(bytes);
  VyxView* parent = test_view(1, {0, 0, 100, 40});
  set_view_hooks(parent, shared_hooks_);
  auto image_child = [&](uint32_t id, Rect frame) {
    VyxView* v = test_view(id, frame, ViewKind::Image, GTK_WIDGET(parent));
    auto s = view_state_mut(v);
    s->image = std::make_shared<ImageState>();
    s->image->fit = vyx::image::kFitFill;
    s->image->main_image = ShownImage{texture, nullptr, PixelSize{1, 1}};
    return v;
  };
  image_child(2, {10, 10, 0, 16});
  VyxView* scaled = image_child(3, {40, 10, 16, 16});
  {
    auto s = view_state_mut(scaled);
    s->style.edit().transforms[0] = TransformEntry{0, TransformKind::Scale};
    // The count goes with the entry: transforms is a row of slots, and the count says how many of
    // them are in use.
    s->style.edit().transform_count = 1;
  }
  image_child(4, {70, 10, 16, 16});  // drawn as ever
  // Starts before the window exists, so messages from its very first frame are caught too.
  LogCapture log;
  TestWindow window(GTK_WIDGET(parent), 100, 40);
  ASSERT_TRUE(window.settle(GTK_WIDGET(parent)));
  RenderNodePtr node = render_node_of(GTK_WIDGET(parent));
  const std::string dump = serialize(node.get());
  std::size_t textures = 0;
  for (std::size_t at = dump.find("texture {"); at != std::string::npos; at = dump.find("texture {", at + 1)) ++textures;
  EXPECT_EQ(textures, 1u) << dump;
  const Pixels px = render_pixels(GTK_WIDGET(parent), node.get(), GRAPHENE_RECT_INIT(0, 0, 100, 40));
  // The middle of the third icon, which covers x 70 to 86 and y 10 to 26. It shows that the two
  // skipped views do not take their sibling with them.
  EXPECT_EQ(px.at(78, 18)[3], 255) << "the third icon shows";
  for (const LogCapture::Line& line : log.lines()) {
    EXPECT_EQ(line.level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), 0) << line.domain << ": " << line.message;
  }
}

}  // namespace
}  // namespace vyx::host::testing
