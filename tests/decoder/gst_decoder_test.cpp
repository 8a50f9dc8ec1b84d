/*
 * Drives a GstDecoder through configure, push, pull, reset and close with recorded clips and
 * checks its frames, refusals, back-pressure, recovery from errors and time limits. A case usually
 * records a clip, makes a stamp for it, configures the decoder, pushes units and polls until a
 * frame comes out. GstDecoderTestAccess reads the locked state for what the public calls do not
 * tell, and a ManualClock lets the time limits pass without waiting. The last case needs a
 * different set of plug-ins and so runs its decoder in a child process.
 */
#include "desktop/platform/decoder/gst_decoder.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "desktop/platform/decoder/decode_pipeline.hpp"
#include "tests/support/clip_fixture.hpp"

namespace corvanta::viewer {

// Looks into the decoder's state and breaks it on purpose. It stands outside the unnamed namespace
// because a friend declaration in the decoder's header could not name a type inside one. A null
// state means there is no pipeline; in_flight then gives 0 and holds_sample gives false, so
// neither can tell an idle pipeline from a missing one, and the cases ask has_pipeline for that.
struct GstDecoderTestAccess {
  static size_t in_flight(GstDecoder& decoder) {
    auto guard = decoder.state_.lock();
    return *guard ? (*guard)->in_flight.size() : 0;
  }
  static bool has_pipeline(GstDecoder& decoder) { return *decoder.state_.lock() != nullptr; }
  static bool holds_sample(GstDecoder& decoder) {
    auto guard = decoder.state_.lock();
    return *guard && (*guard)->held_since.has_value();
  }
  static void poison_state(GstDecoder& decoder) { decoder.state_.lock_ignoring_poison().poison(); }
  // What a failing element would post.
  static void post_bus_error(GstDecoder& decoder) {
    auto guard = decoder.state_.lock();
    ASSERT_TRUE(*guard);
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "test error");
    GstMessage* message = gst_message_new_error(GST_OBJECT((*guard)->pipeline.get()), error, "posted by the test");
    // The message carries its own copy of the error, so this one is freed here; the message itself
    // is handed over to the bus by the post below and must not be released afterwards.
    g_error_free(error);
    ASSERT_TRUE(gst_bus_post((*guard)->bus.get(), message));
  }
};

namespace {

using namespace std::chrono_literals;
using testing::Clip;
using testing::decode_all;
using testing::record_clip;
using testing::stamp_for;

// Each call without a budget argument makes a fresh budget from the standard limits, so cases
// share no reservations; passing nullptr is different and leaves the decoder to make its own. The
// clock is passed by reference and cases advance it later, so it has to be declared before the
// decoder and outlive it.
std::unique_ptr<GstDecoder> new_decoder(std::shared_ptr<FrameBudget> budget = FrameBudget::create(kViewerDecoderLimits),
                                        const Clock& clock = SystemClock::instance()) {
  auto api = gstreamer_for_decoder();
  EXPECT_TRUE(api);
  return std::make_unique<GstDecoder>(*api, std::move(budget), clock);
}

// Pulls with no wait, as the stream state does, until a frame or an error
// comes out or `until` holds.
Expected<std::optional<DecodedFrame>, PullError> poll(GstDecoder& decoder,
                                                      const std::function<bool()>& until = [] { return false; }) {
  // The deadline runs on the real clock even where the decoder has a ManualClock, because
  // GStreamer decodes on its own threads in real time. Running out of time gives the same empty
  // success as a pull with no frame, so callers must check for the frame as well as for the error.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto pulled = decoder.pull(0s);
    // The condition is asked after the pull, so a change that this very pull made, such as setting
    // a sample aside, ends the loop at once.
    if (!pulled || *pulled || until()) return pulled;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

// Expects one frame for each unit, in the order of the clip, with the unit's sequence and
// timestamp carried through. A failed ASSERT leaves only this helper, and the caller goes on.
void expect_frames_match(const testing::DecodeRun& run, const Clip& clip, const VideoStreamStamp& stamp) {
  ASSERT_FALSE(run.error);
  ASSERT_EQ(run.frames.size(), clip.frames.size());
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const auto& seen = run.frames[i];
    EXPECT_EQ(seen.width, clip.format.width);
    EXPECT_EQ(seen.height, clip.format.height);
    EXPECT_EQ(seen.stride, 4ull * clip.format.width);
    EXPECT_EQ(seen.bytes, seen.stride * seen.height);
    EXPECT_EQ(seen.metadata, (FrameMetadata{stamp, clip.frames[i].sequence, clip.frames[i].timestamp, seen.bytes}));
    // A frame is charged to both pairs of the budget, as one frame and its bytes each time: at
    // 1920 by 1080 that is 7680 * 1080 = 8294400 bytes, giving {1, 8294400, 1, 8294400}.
    EXPECT_EQ(seen.reserved, (BudgetAmounts{1, seen.bytes, 1, seen.bytes}));
    EXPECT_EQ(seen.first_pixel[3], 0xff) << "opaque BGRA";
  }
}

TEST(GstDecoder, DecodesFullHdH264AndH265ClipsToBgraFramesOfTheirUnits) {
  for (const char* codec : {"--codec=h264", "--codec=h265"}) {
    SCOPED_TRACE(codec);
    const Clip clip = record_clip({codec, "--size=1920x1080", "--frames=8"});
    ASSERT_EQ(clip.frames.size(), 8u);
    auto budget = FrameBudget::create(kViewerDecoderLimits);
    auto decoder = new_decoder(budget);
    int identity = 0;
    const auto stamp = stamp_for(clip, &identity, 3);
    ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));
    const auto run = decode_all(*decoder, clip, stamp);
    expect_frames_match(run, clip, stamp);
    // The helper above may have stopped on an empty run, so the first frame is read only if there
    // is one.
    if (!run.frames.empty()) {
      EXPECT_EQ(run.frames[0].stride, 7680u);
    }
    // The run is still alive here, so its entries must be notes about the frames and not hold
    // their reservations.
    EXPECT_EQ(*budget->counters(), BudgetAmounts{}) << "every reservation went back";
  }
}

TEST(GstDecoder, ConfigureRefusesFormatsOutsideTheLimits) {
  const Clip clip = record_clip({"--size=64x48", "--frames=1"});
  ASSERT_TRUE(clip.format.vps.empty()) << "H.264 carries no VPS";
  int identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  using Spoil = std::function<void(VideoFormatRecord&, DecoderLimits&)>;
  // Most refusals sit just past a bound. Sixteen BGRA frames of 3842 by 3842 need 944701696 bytes.
  // For the 64 by 48 clip, four BGRA frames take 49152 bytes and two staging pictures with rows of
  // 256 bytes take 24576, so the display row offers 73727, one byte too few. The parameter sets
  // are bounded by their sum, which is why the SPS is resized to what the PPS leaves of 4084 or
  // 4085.
  const struct {
    const char* what;
    Spoil spoil;
    std::optional<DecoderError> error;
  } cases[] = {
      {"H.264 without VPS", [](auto&, auto&) {}, std::nullopt},
      {"H.265 without VPS", [](auto& f, auto&) { f.codec = 2; }, DecoderError::InvalidData},
      {"unknown codec", [](auto& f, auto&) { f.codec = 3; }, DecoderError::InvalidData},
      {"another stream id", [](auto& f, auto&) { f.stream_id += 1; }, DecoderError::InvalidData},
      {"empty SPS", [](auto& f, auto&) { f.sps.clear(); }, DecoderError::InvalidData},
      {"empty PPS", [](auto& f, auto&) { f.pps.clear(); }, DecoderError::InvalidData},
      {"zero width", [](auto& f, auto&) { f.width = 0; }, DecoderError::InvalidData},
      {"height over 8192", [](auto& f, auto&) { f.height = 8193; }, DecoderError::InvalidData},
      {"16 frames beyond the decode bytes", [](auto& f, auto&) { f.width = f.height = 3842; }, DecoderError::InvalidData},
      {"fewer than 4 decode frames", [](auto&, auto& l) { l.decode_frames = 3; }, DecoderError::InvalidData},
      {"fewer than 4 display frames", [](auto&, auto& l) { l.display_frames = 3; }, DecoderError::InvalidData},
      {"display bytes without the staging pair",
       [](auto& f, auto& l) { l.display_bytes = 16ull * f.width * f.height + 2 * f.height * 256 - 1; },
       DecoderError::InvalidData},
      {"a zero limit", [](auto&, auto& l) { l.spare_bytes = 0; }, DecoderError::InvalidData},
      {"parameter sets of 4084 bytes",
       [](auto& f, auto&) { f.sps.resize(4084 - f.pps.size(), 0); }, std::nullopt},
      {"parameter sets of 4085 bytes",
       [](auto& f, auto&) { f.sps.resize(4085 - f.pps.size(), 0); }, DecoderError::InvalidData},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row, since the spoiling functions change them in place and the next
    // row must start from values that are accepted.
    VideoFormatRecord format = clip.format;
    DecoderLimits limits = kViewerDecoderLimits;
    c.spoil(format, limits);
    // A decoder without a budget makes one from the limits it is given.
    auto decoder = new_decoder(nullptr);
    auto configured = decoder->configure(format, stamp, limits);
    if (c.error) {
      ASSERT_FALSE(configured) << c.what;
      EXPECT_EQ(configured.error(), *c.error) << c.what;
      EXPECT_FALSE(GstDecoderTestAccess::has_pipeline(*decoder)) << c.what;
    } else {
      EXPECT_TRUE(configured) << c.what;
    }
  }

  // This decoder comes with a budget made from the standard limits, so even a limit that is valid
  // in itself is refused when it differs. The table above avoids this by passing no budget.
  DecoderLimits other = kViewerDecoderLimits;
  other.spare_frames = 17;
  EXPECT_EQ(new_decoder()->configure(clip.format, stamp, other).error(), DecoderError::InvalidData)
      << "limits other than the budget's";
}

TEST(GstDecoder, PushRefusesMalformedAndStaleUnitsWithoutPushingThem) {
  const Clip clip = record_clip({"--size=64x48", "--frames=2"});
  auto decoder = new_decoder();
  // Stream states are told apart by address, so two ints with the same value stand for two
  // different states.
  int identity = 0, other_identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  EXPECT_EQ(decoder->push(clip.frames[0], stamp).error(), DecoderError::Cancelled) << "no pipeline";
  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));

  EncodedFrame left_over = clip.frames[0];
  left_over.data.push_back(0);
  left_over.data.push_back(0);
  EncodedFrame late_generation = clip.frames[0];
  late_generation.generation += 1;
  EncodedFrame far_future = clip.frames[0];
  far_future.timestamp = uint64_t{1} << 63;
  VideoStreamStamp other_stamp = stamp;
  other_stamp.identity = &other_identity;
  const struct {
    const char* what;
    // A reference, not a copy: the frames named in the table are locals above or belong to the
    // clip, and outlive it.
    const EncodedFrame& frame;
    VideoStreamStamp expected;
    DecoderError error;
  } cases[] = {
      {"two bytes over the last unit", left_over, stamp, DecoderError::InvalidData},
      {"another stream state", clip.frames[0], other_stamp, DecoderError::Cancelled},
      {"a frame of another generation", late_generation, stamp, DecoderError::Cancelled},
      {"a timestamp of 2^63", far_future, stamp, DecoderError::Cancelled},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder->push(c.frame, c.expected).error(), c.error) << c.what;
    // A refused unit must not take up a place, because units in flight are limited and nothing
    // would come out to free it.
    EXPECT_EQ(GstDecoderTestAccess::in_flight(*decoder), 0u) << c.what;
  }
  EXPECT_EQ(decoder->push(clip.frames[0], stamp), PushResult::Accepted);
  EXPECT_EQ(GstDecoderTestAccess::in_flight(*decoder), 1u);

  EXPECT_EQ(decoder->reset(&other_identity).error(), DecoderError::InvalidData) << "torn down all the same";
  EXPECT_FALSE(GstDecoderTestAccess::has_pipeline(*decoder));
  EXPECT_TRUE(decoder->reset(&identity)) << "nothing to tear down";
  // The frame and stamp are good, but after a reset pushes are Cancelled until configure has built
  // a pipeline again.
  EXPECT_EQ(decoder->push(clip.frames[1], stamp).error(), DecoderError::Cancelled);

  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));
  // Close is final where reset is not: the same configure that has just succeeded is Cancelled
  // from here on, while a pull still answers with success and no frame.
  decoder->close();
  EXPECT_FALSE(GstDecoderTestAccess::has_pipeline(*decoder));
  EXPECT_EQ(decoder->configure(clip.format, stamp, kViewerDecoderLimits).error(), DecoderError::Cancelled);
  EXPECT_EQ(decoder->push(clip.frames[0], stamp).error(), DecoderError::Cancelled);
  auto pulled = decoder->pull(0s);
  EXPECT_TRUE(pulled && !*pulled);
}

// With the state lock poisoned, configure, push and reset answer DeviceLost, while pull gives no
// frame and no error.
TEST(GstDecoder, ABrokenStateLockIsDeviceLostOrNothing) {
  const Clip clip = record_clip({"--size=64x48", "--frames=1"});
  auto decoder = new_decoder();
  int identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));
  GstDecoderTestAccess::poison_state(*decoder);
  EXPECT_EQ(decoder->configure(clip.format, stamp, kViewerDecoderLimits).error(), DecoderError::DeviceLost);
  EXPECT_EQ(decoder->push(clip.frames[0], stamp).error(), DecoderError::DeviceLost);
  auto pulled = decoder->pull(0s);
  EXPECT_TRUE(pulled && !*pulled);
  EXPECT_EQ(decoder->reset(&identity).error(), DecoderError::DeviceLost);
  // Close has to return on a poisoned lock too, as does the destructor that follows.
  decoder->close();
}

TEST(GstDecoder, TheSeventeenthUnitInFlightIsBusyUntilASampleRetiresEarlierOnes) {
  const Clip clip = record_clip({"--size=64x48", "--frames=17"});
  ASSERT_EQ(clip.frames.size(), 17u);
  auto decoder = new_decoder();
  int identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));
  // Nothing is pulled in this loop, so all 16 units stay counted as in flight however fast the
  // pipeline decodes them.
  for (size_t i = 0; i < 16; ++i) ASSERT_EQ(decoder->push(clip.frames[i], stamp), PushResult::Accepted) << i;
  EXPECT_EQ(decoder->push(clip.frames[16], stamp), PushResult::Busy);

  auto first = poll(*decoder);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->metadata.sequence, clip.frames[0].sequence);
  // Busy left the unit with the caller, so the same one is pushed again now that the pulled frame
  // has freed a place.
  EXPECT_EQ(decoder->push(clip.frames[16], stamp), PushResult::Accepted);
}

TEST(GstDecoder, BusErrorsRebuildThePipelineTwiceInTenSecondsThenFail) {
  const Clip clip = record_clip({"--size=64x48", "--frames=4"});
  auto decoder = new_decoder();
  int identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));
  ASSERT_EQ(decoder->push(clip.frames[0], stamp), PushResult::Accepted);

  // The decoder runs on the system clock here, so all three errors have to come within ten real
  // seconds for the third to be one too many.
  for (int rebuild = 1; rebuild <= 2; ++rebuild) {
    SCOPED_TRACE(rebuild);
    GstDecoderTestAccess::post_bus_error(*decoder);
    // The pull finds the error on the bus, rebuilds the pipeline and reports neither a frame nor
    // an error; only the restart flag and the next push tell of it.
    auto pulled = decoder->pull(0s);
    ASSERT_TRUE(pulled);
    EXPECT_FALSE(*pulled);
    // The exchange also clears the flag, so the next round and the check at the end see only a
    // newly raised one.
    EXPECT_TRUE(decoder->restart_flag()->exchange(false));
    // The pusher is told of the rebuild once, and the unit that met the answer was not taken, so
    // the same one is pushed again.
    EXPECT_EQ(decoder->push(clip.frames[0], stamp), PushResult::Discarded);
    // The rebuilt pipeline starts again from the parameter sets and a key frame.
    EXPECT_EQ(decoder->push(clip.frames[0], stamp), PushResult::Accepted);
    auto frame = poll(*decoder);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->metadata.sequence, clip.frames[0].sequence);
  }

  // The third error is not answered with a rebuild: the pull fails with the stamp of the stream it
  // belongs to, the restart flag stays down and the pipeline is gone.
  GstDecoderTestAccess::post_bus_error(*decoder);
  auto failed = decoder->pull(0s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, DecoderError::DecodeFailed);
  EXPECT_EQ(failed.error().stamp, stamp);
  EXPECT_FALSE(decoder->restart_flag()->load());
  EXPECT_FALSE(GstDecoderTestAccess::has_pipeline(*decoder));
}

TEST(GstDecoder, ASampleWithoutBudgetIsHeldReportedOnceAndLostAfterThreeSeconds) {
  const Clip clip = record_clip({"--size=64x48", "--frames=4"});
  ManualClock clock;
  auto budget = FrameBudget::create(kViewerDecoderLimits);
  auto decoder = new_decoder(budget, clock);
  int identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));

  // Pair A full: the decoded sample is held, and comes out with the unit it
  // was matched to once there is room.
  auto hog = **budget->reserve({4, 0, 0, 0});
  ASSERT_EQ(decoder->push(clip.frames[0], stamp), PushResult::Accepted);
  // The condition ends the poll once the sample is set aside; without it the loop would run its
  // full ten seconds, since no frame can come out.
  auto held = poll(*decoder, [&] { return GstDecoderTestAccess::holds_sample(*decoder); });
  ASSERT_TRUE(held && !*held);
  ASSERT_TRUE(GstDecoderTestAccess::holds_sample(*decoder));
  // Assigning an empty reservation gives back the four frames the old one held, which makes room
  // for the held sample.
  hog = **budget->reserve({0, 0, 0, 0});
  auto freed = poll(*decoder);
  ASSERT_TRUE(freed && *freed);
  EXPECT_EQ((*freed)->metadata.sequence, clip.frames[0].sequence);
  // The frame gives back its own reservation here; with one frame still out, the next request for
  // four would not fit.
  freed->reset();

  // Held again: reported to the pusher once after a second, lost after three.
  hog = **budget->reserve({4, 0, 0, 0});
  ASSERT_EQ(decoder->push(clip.frames[1], stamp), PushResult::Accepted);
  held = poll(*decoder, [&] { return GstDecoderTestAccess::holds_sample(*decoder); });
  ASSERT_TRUE(held && !*held);
  // The clock stands still unless advanced, so the steps add up exactly from the moment the sample
  // was held: accepted at 999 ms, Discarded at 1000 ms, still held at 2999 ms and lost at 3000 ms.
  clock.advance(999ms);
  EXPECT_EQ(decoder->push(clip.frames[2], stamp), PushResult::Accepted);
  clock.advance(1ms);
  EXPECT_EQ(decoder->push(clip.frames[3], stamp), PushResult::Discarded);
  EXPECT_EQ(decoder->push(clip.frames[3], stamp), PushResult::Accepted) << "reported once";
  clock.advance(1999ms);
  EXPECT_TRUE(decoder->pull(0s)) << "still held";
  clock.advance(1ms);
  auto lost = decoder->pull(0s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code, DecoderError::DeviceLost);
  EXPECT_EQ(lost.error().stamp, stamp);
  EXPECT_FALSE(GstDecoderTestAccess::has_pipeline(*decoder));
}

TEST(GstDecoder, UnitsWithNoOutputForAWholeWindowAreWrittenOff) {
  const Clip clip = record_clip({"--size=64x48", "--frames=4"});
  ManualClock clock;
  auto decoder = new_decoder(FrameBudget::create(kViewerDecoderLimits), clock);
  int identity = 0;
  const auto stamp = stamp_for(clip, &identity);
  ASSERT_TRUE(decoder->configure(clip.format, stamp, kViewerDecoderLimits));
  // Nothing is pulled, so nothing that comes out restarts the output window.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(decoder->push(clip.frames[i], stamp), PushResult::Accepted) << i;
    clock.advance(1s);
  }
  // The units went in at 0, 1 and 2 s and the clock now shows 3 s, so this push finds a whole
  // window without output: the three are dropped and the new unit is not taken either.
  EXPECT_EQ(decoder->push(clip.frames[3], stamp), PushResult::Discarded);
  EXPECT_EQ(GstDecoderTestAccess::in_flight(*decoder), 0u);

  // A push after a pause of 3 s or more opens a new window instead.
  ASSERT_EQ(decoder->push(clip.frames[0], stamp), PushResult::Accepted);
  clock.advance(5s);
  EXPECT_EQ(decoder->push(clip.frames[1], stamp), PushResult::Accepted);
  // The push at 8 s opened the window, so the next one comes 2 s into it and is accepted; counted
  // from the push at 3 s it would be 7 s and the units would be written off.
  clock.advance(2s);
  EXPECT_EQ(decoder->push(clip.frames[2], stamp), PushResult::Accepted);
  EXPECT_EQ(GstDecoderTestAccess::in_flight(*decoder), 3u);
}

// The registry of the child process sees every installed plug-in but libav.
TEST(GstDecoder, WithoutLibavH264DecodesThroughOpenH264AndH265IsUnsupported) {
  const std::filesystem::path plugins = GST_PLUGIN_DIR;
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir_template[] = "/tmp/corvanta-no-libav.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::filesystem::path dir = dir_template;
  std::filesystem::create_directory(dir / "plugins");
  for (const auto& entry : std::filesystem::directory_iterator(plugins))
    if (entry.path().filename() != "libgstlibav.so")
      std::filesystem::create_symlink(entry.path(), dir / "plugins" / entry.path().filename());
  const std::string clip_path = (dir / "baseline.rec").string();
  testing::record_clip_file({"--size=160x120", "--frames=6", "--profile=constrained-baseline"}, clip_path);
  // A fatal failure inside the recording helper leaves only that helper, so the case stops here
  // before reading a clip that may not exist.
  ASSERT_FALSE(HasFatalFailure());
  const Clip clip = testing::read_clip(clip_path);

  // GStreamer reads its plug-in registry once per process, so this process cannot hide libav from
  // itself. The registry file of its own keeps the child from using or rewriting the user's cached
  // list, which may name libav.
  const auto run = testing::run_program({NO_LIBAV_PROBE, clip_path},
                                        {{"GST_PLUGIN_SYSTEM_PATH_1_0", (dir / "plugins").string()},
                                         {"GST_PLUGIN_PATH_1_0", ""},
                                         {"GST_REGISTRY_1_0", (dir / "registry.bin").string()}});
  // The child has ended and the clip is already in memory, so nothing needs the directory any
  // more.
  std::filesystem::remove_all(dir);
  // The stride is 160 pixels at 4 bytes, 640, and each unit of the clip must give one frame in
  // order.
  std::string expected = "support 1 0\nh264 h264parse ! openh264dec\nh265 none\n";
  for (const auto& frame : clip.frames)
    expected += "frame 160x120 stride 640 sequence " + std::to_string(frame.sequence) + "\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace corvanta::viewer
