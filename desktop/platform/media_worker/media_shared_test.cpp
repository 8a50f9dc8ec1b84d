/*
 * These tests drive the shared media state directly from the test's own thread, with no worker
 * running. Each registers a host under a binding, submits records or publishes frames, and reads
 * the outcome through `media_status` or `with_state`. Where the worker would fill in an entry, a
 * test writes the field itself under the lock. Time comes from a manual clock, so it moves only
 * when a test advances it.
 */
#include "desktop/platform/media_worker/media_shared.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "desktop/core/testing/payload.hpp"

namespace corvanta::viewer {
namespace {

namespace K = desktop::record_kind;

HostKey host(int n) { return HostKey{"mesh", "peer-" + std::to_string(n)}; }

// Each call makes a new token, so two bindings of the same generation still differ. A test must
// keep the returned value to address its entry again.
MediaBinding binding(uint64_t generation = 1) { return MediaBinding{std::make_shared<int>(0), generation}; }

// Builds a 2 by 2 picture at 4 bytes a pixel: stride 8, two rows, 16 bytes. The stamp is what the
// tests vary to have a frame accepted or dropped.
DecodedFrame frame_for(const VideoStreamStamp& stamp, uint64_t sequence) {
  DecodedFrame frame;
  frame.width = frame.height = 2;
  frame.stride = 8;
  frame.pixels = PixelBuffer::allocate(16);
  std::memset(frame.pixels.data.get(), 0, 16);
  frame.metadata = {stamp, sequence, sequence, 16};
  return frame;
}

// The clock is declared first because `shared` keeps a reference to it: it must exist before
// `create` runs and be destroyed after the state.
struct Fixture {
  ManualClock clock;
  std::shared_ptr<MediaShared> shared = MediaShared::create(MediaWorkerLimits{}, clock.now(), clock);
};

TEST(MediaShared, LimitsAreChecked) {
  struct Case {
    uint64_t sessions, records, bytes;
    bool valid;
  };
  // Each limit is tried on both sides of its edge: 1 to 32 sessions, 1 to 64 records, and 16777216
  // to 67108864 bytes, both ends included. One byte less or more, 16777215 or 67108865, is
  // refused.
  for (const Case& c : {Case{0, 32, 33554432, false}, Case{33, 32, 33554432, false}, Case{8, 65, 33554432, false},
                        Case{8, 0, 33554432, false}, Case{8, 32, 16777215, false}, Case{8, 32, 67108865, false},
                        Case{8, 32, 16777216, true}, Case{8, 32, 67108864, true}, Case{32, 64, 33554432, true}}) {
    MediaWorkerLimits limits;
    limits.max_sessions = c.sessions;
    limits.max_queued_records = c.records;
    limits.max_queued_record_bytes = c.bytes;
    auto checked = check_media_limits(limits);
    EXPECT_EQ(checked.has_value(), c.valid) << c.sessions << " " << c.records << " " << c.bytes;
    if (!c.valid) {
      EXPECT_EQ(checked.error().message, "invalid media worker limits");
    }
  }
  // The decoder's limits are part of the check: a single zero among them refuses the set even
  // though the queue limits are the defaults.
  MediaWorkerLimits zero_decoder;
  zero_decoder.decoder.spare_bytes = 0;
  EXPECT_FALSE(check_media_limits(zero_decoder));
}

TEST(MediaShared, RegistrationIsBoundedAndReplacesOtherBindings) {
  Fixture f;
  std::vector<MediaBinding> bindings;
  // Eight hosts fill the default `max_sessions`, so the ninth below is refused.
  for (int n = 0; n < 8; ++n) {
    bindings.push_back(binding());
    EXPECT_TRUE(f.shared->register_media_binding(host(n), bindings.back()));
  }
  EXPECT_FALSE(f.shared->register_media_binding(host(8), binding()));
  EXPECT_TRUE(f.shared->register_media_binding(host(3), bindings[3]));  // unchanged
  const MediaBinding newer = binding(2);
  // A full table still takes a new binding for a host it knows, since the number of entries does
  // not grow. Status asked for under the old binding then comes back empty.
  EXPECT_TRUE(f.shared->register_media_binding(host(3), newer));
  EXPECT_FALSE(f.shared->media_status(host(3), bindings[3]));
  EXPECT_TRUE(f.shared->media_status(host(3), newer));

  f.shared->stop();
  EXPECT_FALSE(f.shared->register_media_binding(host(9), binding()));
}

TEST(MediaShared, RecordsBeyondTheByteLimitComeBack) {
  Fixture f;
  const MediaBinding bound = binding();
  ASSERT_TRUE(f.shared->register_media_binding(host(1), bound));
  // An empty result means the caller gets nothing back, either because the record was queued or
  // because it was dropped. Only a record refused for lack of room is returned.
  EXPECT_FALSE(f.shared->submit_media_record({host(1), bound, K::VideoFrame, std::vector<uint8_t>(13 << 20)}));
  // 13 MiB are queued and 20 MiB more would make 33 MiB, over the default 32 MiB. The record is
  // returned whole, counted as refused, and leaves the queued bytes at 13 MiB.
  auto back = f.shared->submit_media_record({host(1), bound, K::VideoFrame, std::vector<uint8_t>(20 << 20)});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data.size(), size_t{20} << 20);
  auto status = f.shared->media_status(host(1));
  EXPECT_EQ(status->queued_records, 1u);
  EXPECT_EQ(status->queued_bytes, uint64_t{13} << 20);
  EXPECT_EQ(status->refused_records, 1u);

  // Unknown hosts and other bindings: dropped silently.
  EXPECT_FALSE(f.shared->submit_media_record({host(2), bound, K::VideoFrame, {1}}));
  // Same host and same generation, but a fresh token, so it does not match the entry.
  EXPECT_FALSE(f.shared->submit_media_record({host(1), binding(), K::VideoFrame, {1}}));
  EXPECT_EQ(f.shared->media_status(host(1))->queued_records, 1u);
}

TEST(MediaShared, ClockSamplesOlderThanRegistrationAreRefused) {
  Fixture f;
  f.clock.advance(std::chrono::seconds(5));
  const MediaBinding bound = binding();
  ASSERT_TRUE(f.shared->register_media_binding(host(1), bound));
  // Registration happened at 5 s on the state's elapsed time. This sample lies one nanosecond
  // before it and is refused, while exactly 5 s is accepted.
  EXPECT_FALSE(f.shared->set_clock_sample(host(1), bound, {1000, 4, 999'999'999}));
  EXPECT_TRUE(f.shared->set_clock_sample(host(1), bound, {1000, 5, 0}));
  // A sample without wall time has no age to compare, so its zero seconds do not count as too old.
  EXPECT_TRUE(f.shared->set_clock_sample(host(1), bound, {0, 0, kNoClockSample}));
  EXPECT_FALSE(f.shared->set_clock_sample(host(1), binding(), {1000, 6, 0}));
}

TEST(MediaShared, ReadyFramesCountDropsOnce) {
  Fixture f;
  const MediaBinding bound = binding();
  ASSERT_TRUE(f.shared->register_media_binding(host(1), bound));
  const VideoStreamStamp stamp{&f, 1, 3, 1};
  // Does what the worker does after configuring a stream: `publish_frame` lets through frames of
  // the configured stamp.
  f.shared->with_state([&](MediaShared::State& state, auto&) { state.entries.at(host(1)).configured = stamp; });
  int sink_calls = 0;
  f.shared->with_state([&](MediaShared::State& state, auto&) {
    state.entries.at(host(1)).sink = std::make_shared<const std::function<void()>>([&] { ++sink_calls; });
  });
  // Reset generation 0 is that of a fresh entry. The target must carry the current one, or its
  // frames belong to a stream already reset.
  const MediaShared::PublishTarget target{host(1), bound, 0, FrameBudget::create(kViewerDecoderLimits), nullptr};

  // Another configuration's frame is dropped quietly.
  EXPECT_EQ(f.shared->publish_frame(target, frame_for({&f, 2, 3, 1}, 1)), kDecoderHealthy);
  EXPECT_EQ(sink_calls, 0);

  ASSERT_EQ(f.shared->publish_frame(target, frame_for(stamp, 1)), kDecoderHealthy);
  auto first = f.shared->take_ready_frame(host(1));
  ASSERT_TRUE(first);
  ASSERT_EQ(f.shared->publish_frame(target, frame_for(stamp, 2)), kDecoderHealthy);
  EXPECT_EQ(sink_calls, 2);
  // Two frames were published and two sink calls made, but one drop is counted, at the moment the
  // second took the first one's place.
  EXPECT_EQ(f.shared->media_status(host(1))->dropped, 1u);  // the first, replaced while out
  first.reset();                                             // a stale ticket changes nothing
  EXPECT_EQ(f.shared->media_status(host(1))->dropped, 1u);

  // A commit needs the frame the entry waits for and the caller's consent.
  auto second = f.shared->take_ready_frame(host(1));
  ASSERT_TRUE(second);
  // A refused commit leaves the frame waiting, which is why the same frame can be committed on the
  // next line.
  EXPECT_FALSE(f.shared->commit_ready_frame(*second, [] { return false; }));
  EXPECT_TRUE(f.shared->commit_ready_frame(*second));
  // Destroying a committed frame must not count it as dropped as well, so `dropped` stays at 1.
  second.reset();
  auto committed = f.shared->media_status(host(1));
  EXPECT_EQ(committed->presented, 1u);
  EXPECT_EQ(committed->dropped, 1u);
  EXPECT_EQ(committed->last_presented, (PresentedFrame{stamp, 2}));
  ASSERT_EQ(f.shared->publish_frame(target, frame_for(stamp, 3)), kDecoderHealthy);

  // A reset while a frame is out loses it once.
  f.shared->reset_media_stream(host(1), bound, 0);
  auto status = f.shared->media_status(host(1));
  EXPECT_EQ(status->dropped, 2u);
  EXPECT_TRUE(status->reset_pending);
  EXPECT_FALSE(f.shared->take_ready_frame(host(1)));
  // An empty generation acknowledges whichever reset is pending, as the worker does when it has
  // discarded a session.
  f.shared->acknowledge_reset(host(1), bound, std::nullopt);
  EXPECT_FALSE(f.shared->media_status(host(1))->reset_pending);
}

TEST(MediaShared, AFailedHostComesBackOnlyWithANewerGeneration) {
  using desktop::testing::bare_description_payload;
  using desktop::testing::generation_change_payload;
  Fixture f;
  const MediaBinding bound = binding();
  ASSERT_TRUE(f.shared->register_media_binding(host(1), bound));
  ASSERT_FALSE(f.shared->submit_media_record({host(1), bound, K::StreamDescription, bare_description_payload(9, 3)}));
  // No generation is given, so the failure is charged to 3, the one last announced by the
  // description above.
  f.shared->report_media_failure(host(1), bound, 0, decoder_code(DecoderError::InvalidData));
  // The values are copied out under the lock, so the expectations can run and call the state again
  // without holding its mutex.
  struct Seen {
    uint8_t error;
    bool suspended;
    size_t records;
    uint64_t recoveries;
    uint32_t stream_generation;
    uint64_t reset_generation;
  };
  auto entry = [&] {
    return f.shared->with_state([&](MediaShared::State& state, auto&) {
      const MediaEntry& e = state.entries.at(host(1));
      return Seen{e.error, e.suspended, e.records.size(), e.recoveries, e.stream_generation, e.reset_generation};
    });
  };
  // A reset does not start a stream for a failed host.
  f.shared->reset_media_stream(host(1), bound, 1);
  EXPECT_TRUE(entry().suspended);

  const struct {
    uint8_t kind;
    std::vector<uint8_t> data;
    bool recovers;
  } steps[] = {
      {K::VideoFrame, {0}, false},                                    // a frame never brings it back
      {K::VideoFormat, {0}, false},                                   // a format of the generation that failed
      {K::StreamDescription, bare_description_payload(9, 3), false},  // that generation described again
      {K::GenerationChange, generation_change_payload(4, 1), false},  // a generation record holds its own back
      {K::VideoFormat, {0}, false},                                   // so a format after it is no newer
      {K::StreamDescription, bare_description_payload(9, 5), true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.kind));
    EXPECT_FALSE(f.shared->submit_media_record({host(1), bound, step.kind, step.data}));
    const Seen now = entry();
    // Generation 3 failed, and the change to 4 raises the bar to 4. The description of 5 is the
    // first that is newer, so the error and the suspension clear together on that step alone.
    EXPECT_EQ(now.error == kDecoderHealthy, step.recovers);
    EXPECT_EQ(now.suspended, !step.recovers);
    EXPECT_EQ(now.records, step.recovers ? 1u : 0u) << "the record that recovers it is queued";
    EXPECT_EQ(now.recoveries, step.recovers ? 1u : 0u);
  }
  EXPECT_EQ(entry().stream_generation, 5u);

  // A failure of a stream older than what the host announced since: its next format recovers it.
  f.shared->report_media_failure(host(1), bound, entry().reset_generation, decoder_code(DecoderError::DecodeFailed), 4);
  // The failure names generation 4 while the host has already announced 5. Since 5 is newer than
  // 4, a plain format is enough here, unlike in the steps above where the two were equal.
  EXPECT_FALSE(f.shared->submit_media_record({host(1), bound, K::VideoFormat, {0}}));
  EXPECT_EQ(entry().error, kDecoderHealthy);
  EXPECT_EQ(entry().recoveries, 2u);
}

TEST(MediaShared, FailCloseMarksEveryHostLostAndCallsTheirSinks) {
  Fixture f;
  int sink_calls = 0;
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(f.shared->register_media_binding(host(n), binding()));
    f.shared->with_state([&](MediaShared::State& state, auto&) {
      state.entries.at(host(n)).sink = std::make_shared<const std::function<void()>>([&] { ++sink_calls; });
    });
  }
  f.shared->fail_close();
  // The second call must do nothing: the count below stays at one sink call for each of the two
  // hosts.
  f.shared->fail_close();
  EXPECT_EQ(sink_calls, 2);
  for (int n = 0; n < 2; ++n) EXPECT_EQ(f.shared->media_status(host(n))->error, decoder_code(DecoderError::DeviceLost));
  f.shared->worker_exited();
  EXPECT_TRUE(f.shared->media_status(host(0))->reset_pending);  // failed: nothing acknowledged
}

}  // namespace
}  // namespace corvanta::viewer
