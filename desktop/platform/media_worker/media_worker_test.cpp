/*
 * Checks the media worker from outside, with fake decoders in place of GStreamer. Tests bind a
 * host and submit records to MediaShared, the worker thread takes them and pushes frames into a
 * decoder made by the test's factory, and the outcome is read back through a shared push log and
 * the host's status. The worker runs on its own thread, so tests poll with eventually before they
 * compare. A host's format has to come before its frames, whose sequences must rise for as long as
 * the same decoder serves it.
 */
#include "desktop/platform/media_worker/media_worker.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

#include "desktop/core/testing/payload.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::viewer {
namespace {

using corvanta::testing::eventually;
using desktop::testing::Payload;
namespace K = desktop::record_kind;

// Pushes are logged by decoder number (decoders are made in admission order).
struct PushLog {
  // Guards pushes, which the worker thread appends to while the test thread reads.
  std::mutex mutex;
  std::vector<std::pair<int, uint64_t>> pushes;
};

// Accepts every frame and never yields a picture, so a test sees which frames reached which
// decoder, and in what order, without playout or publishing taking part.
class LoggingDecoder final : public StreamDecoder {
 public:
  LoggingDecoder(std::shared_ptr<PushLog> log, int number) : log_(std::move(log)), number_(number) {}
  Expected<void, DecoderError> configure(const VideoFormatRecord&, const VideoStreamStamp&,
                                         const DecoderLimits&) override {
    return {};
  }
  Expected<PushResult, DecoderError> push(const EncodedFrame& frame, const VideoStreamStamp&) override {
    std::lock_guard lock(log_->mutex);
    log_->pushes.emplace_back(number_, frame.sequence);
    return PushResult::Accepted;
  }
  Expected<std::optional<DecodedFrame>, PullError> pull() override { return std::nullopt; }
  Expected<void, DecoderError> reset(const void*) override { return {}; }

 private:
  std::shared_ptr<PushLog> log_;
  int number_;
};

// Decodes every unit it accepts into a black frame of the format's size at once.
class InstantDecoder final : public StreamDecoder {
 public:
  explicit InstantDecoder(std::shared_ptr<PushLog> log) : log_(std::move(log)) {}
  Expected<void, DecoderError> configure(const VideoFormatRecord& format, const VideoStreamStamp&,
                                         const DecoderLimits&) override {
    width_ = format.width;
    height_ = format.height;
    return {};
  }
  // The lock covers the log entry alone and is released before the picture is built. The picture
  // then waits in out_ until the worker pulls it.
  Expected<PushResult, DecoderError> push(const EncodedFrame& frame, const VideoStreamStamp& expected) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->pushes.emplace_back(0, frame.sequence);
    }
    DecodedFrame decoded;
    decoded.width = width_;
    decoded.height = height_;
    // Four bytes per pixel without padding: a 16 by 16 format gives a stride of 64 and 1024 bytes
    // in all. Widening the width first keeps the product out of 32-bit arithmetic.
    decoded.stride = 4 * uint64_t{width_};
    decoded.pixels = PixelBuffer::allocate(decoded.stride * height_);
    std::memset(decoded.pixels.data.get(), 0, decoded.pixels.size);
    // The picture carries the stamp passed in with the push, because VideoStreamState drops a
    // decoded frame whose stamp is not its current one.
    decoded.metadata = {expected, frame.sequence, frame.timestamp, decoded.pixels.size};
    out_.push_back(std::move(decoded));
    return PushResult::Accepted;
  }
  // Gives out one picture per call, oldest first, and an empty optional when none is waiting.
  Expected<std::optional<DecodedFrame>, PullError> pull() override {
    if (out_.empty()) return std::nullopt;
    DecodedFrame next = std::move(out_.front());
    out_.pop_front();
    return next;
  }
  Expected<void, DecoderError> reset(const void*) override {
    // Pictures decoded before a reset must not come out after it.
    out_.clear();
    return {};
  }

 private:
  std::shared_ptr<PushLog> log_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::deque<DecodedFrame> out_;
};

DecoderFactory logging_factory(std::shared_ptr<PushLog> log) {
  // The counter sits behind a shared pointer because a std::function may be copied; all copies of
  // the factory then go on with the same numbering.
  auto count = std::make_shared<int>(0);
  return [log, count](const std::shared_ptr<FrameBudget>&)
             -> Expected<std::unique_ptr<StreamDecoder>, DecoderError> {
    return std::make_unique<LoggingDecoder>(log, (*count)++);
  };
}

// The leading 9 is the stream id, the same one that frame_record uses, since a frame of another
// stream is refused. The record holds no generation; that comes from the description or generation
// change before it.
std::vector<uint8_t> format_record(uint32_t width, uint32_t height) {
  return Payload{}.u32(9).u8(1).u32(width).u32(height).u16(0).u16(1).u8(0x67).u16(1).u8(0x68).bytes;
}

// Timestamps rise with the sequence, 1000 apart: sequence 3 is stamped 3000. Generation 0 suits
// the tests that never send a stream description.
std::vector<uint8_t> frame_record(uint64_t sequence, uint32_t generation = 0) {
  return Payload{}.u64(sequence).u64(sequence * 1000).u32(9).u32(generation).u8(1).u32(4).u32(1).bytes;
}

// Keys differ in the one letter alone, so key order is the alphabetical order of the names.
HostKey host(char name) { return HostKey{"mesh", std::string(1, name)}; }

TEST(MediaWorker, StartChecksLimitsAndJoinNeedsStop) {
  MediaWorkerLimits bad;
  // 33 sessions is enough to make otherwise default limits invalid, and start must refuse them
  // before there is a worker to stop.
  bad.max_sessions = 33;
  auto refused = MediaWorker::start(bad, SystemClock::instance().now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid media worker limits");

  auto log = std::make_shared<PushLog>();
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now(), logging_factory(log));
  ASSERT_TRUE(worker);
  // The worker is still running here, so join has to return an error instead of waiting for a
  // thread that nobody has told to end.
  EXPECT_EQ(worker->join().error().message, "media worker has not shut down");
  worker->stop();
  EXPECT_TRUE(worker->join());
  EXPECT_TRUE(worker->join());  // already joined
}

TEST(MediaWorker, HostsAreServedOneRecordEachPerPassInKeyOrder) {
  auto log = std::make_shared<PushLog>();
  auto shared = MediaShared::create(MediaWorkerLimits{}, SystemClock::instance().now());
  std::map<char, MediaBinding> bindings;
  // Registered out of alphabetical order on purpose: being served as a, b, c then shows that the
  // key decides and not the order of arrival.
  for (char name : {'c', 'a', 'b'}) {
    bindings[name] = MediaBinding{std::make_shared<int>(0), 1};
    ASSERT_TRUE(shared->register_media_binding(host(name), bindings[name]));
    ASSERT_FALSE(shared->submit_media_record({host(name), bindings[name], K::VideoFormat, format_record(64, 64)}));
    for (uint64_t sequence = 1; sequence <= 3; ++sequence) {
      ASSERT_FALSE(shared->submit_media_record({host(name), bindings[name], K::VideoFrame, frame_record(sequence)}));
    }
  }
  // The loop is run directly, and only after all twelve records are queued. With a worker already
  // running, the first host could get ahead and the order of pushes would depend on timing.
  std::thread worker([&] { media_worker_loop(*shared, logging_factory(log)); });
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(log->mutex);
    // Three hosts with three frames each; formats are not logged.
    return log->pushes.size() == 9;
  }));
  // The wait above is an EXPECT, so a timeout still gets here. Leaving the test with the thread
  // unjoined would terminate the whole program.
  shared->stop();
  worker.join();
  // Decoders 0, 1, 2 serve hosts a, b, c.
  const std::vector<std::pair<int, uint64_t>> expected{{0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2},
                                                       {2, 2}, {0, 3}, {1, 3}, {2, 3}};
  // Read without the lock, which is fine once the thread has been joined. One pass takes the three
  // formats, the next takes frame 1 of a, b and c, and so on.
  EXPECT_EQ(log->pushes, expected);
  for (char name : {'a', 'b', 'c'}) {
    auto status = shared->media_status(host(name));
    EXPECT_EQ(status->error, kDecoderHealthy) << name;
  }
}

TEST(MediaWorker, OversizedFormatFailsOnlyItsHost) {
  auto log = std::make_shared<PushLog>();
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now(), logging_factory(log));
  ASSERT_TRUE(worker);
  const auto& shared = worker->shared();
  // Each host gets an identity object of its own, so the two bindings differ although both use the
  // number 1.
  const MediaBinding wide{std::make_shared<int>(0), 1};
  const MediaBinding fine{std::make_shared<int>(0), 1};
  ASSERT_TRUE(shared->register_media_binding(host('a'), wide));
  ASSERT_TRUE(shared->register_media_binding(host('b'), fine));
  shared->submit_media_record({host('a'), wide, K::VideoFormat, format_record(4096, 2160)});
  shared->submit_media_record({host('b'), fine, K::VideoFormat, format_record(1920, 1080)});
  shared->submit_media_record({host('b'), fine, K::VideoFrame, frame_record(1)});
  // The format is judged on the worker thread, so the failure shows up some time after the submit
  // returns.
  EXPECT_TRUE(eventually([&] { return shared->media_status(host('a'))->error != kDecoderHealthy; }));
  EXPECT_EQ(shared->media_status(host('a'))->error, decoder_code(DecoderError::InvalidData));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(log->mutex);
    return !log->pushes.empty();
  }));
  EXPECT_EQ(shared->media_status(host('b'))->error, kDecoderHealthy);
  // A rejected record for the failed host is dropped, not queued.
  EXPECT_FALSE(shared->submit_media_record({host('a'), wide, K::VideoFrame, frame_record(1)}));
  EXPECT_EQ(shared->media_status(host('a'))->queued_records, 0u);
  worker->stop();
  EXPECT_TRUE(worker->join());
  // Once the worker has shut its streams down, the healthy host must not be left with a reset
  // still pending.
  EXPECT_FALSE(shared->media_status(host('b'))->reset_pending);
}

// The daemon changes the generation to 2 and, misbehaving, goes on with a
// format and frames of it; only a description of generation 3 resumes the
// picture. Then a failure, and a newer description that brings the host back
// with a new decoder.
TEST(MediaWorker, AHeldBackGenerationWaitsForANewerDescription) {
  using desktop::testing::bare_description_payload;
  auto log = std::make_shared<PushLog>();
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now(), logging_factory(log));
  ASSERT_TRUE(worker);
  const auto& shared = worker->shared();
  const MediaBinding bound{std::make_shared<int>(0), 1};
  ASSERT_TRUE(shared->register_media_binding(host('a'), bound));
  auto submit = [&](uint8_t kind, std::vector<uint8_t> data) {
    // Submitted in step with the worker, so a failure is seen by the next record.
    ASSERT_TRUE(eventually([&] { return shared->media_status(host('a'))->queued_records == 0; }));
    ASSERT_FALSE(shared->submit_media_record({host('a'), bound, kind, std::move(data)}));
  };
  // Compares the whole log, so a frame that should have been held back makes the wait time out
  // even if the wanted frames arrived too.
  auto pushed = [&](std::vector<std::pair<int, uint64_t>> expected) {
    return eventually([&] {
      std::lock_guard lock(log->mutex);
      return log->pushes == expected;
    });
  };
  submit(K::StreamDescription, bare_description_payload(9, 1));
  submit(K::VideoFormat, format_record(64, 64));
  submit(K::VideoFrame, frame_record(1, 1));
  ASSERT_TRUE(pushed({{0, 1}}));

  // Frames 2 and 3 belong to the held back generation 2 and must never reach the decoder. After
  // the description of generation 3, frame 4 goes to the same decoder 0, so the log steps from 1
  // straight to 4.
  submit(K::GenerationChange, desktop::testing::generation_change_payload(2, 1));
  submit(K::VideoFormat, format_record(64, 64));
  submit(K::VideoFrame, frame_record(2, 2));
  submit(K::VideoFrame, frame_record(3, 2));
  submit(K::StreamDescription, bare_description_payload(9, 3));
  submit(K::VideoFormat, format_record(64, 64));
  submit(K::VideoFrame, frame_record(4, 3));
  ASSERT_TRUE(pushed({{0, 1}, {0, 4}}));
  EXPECT_EQ(shared->media_status(host('a'))->error, kDecoderHealthy) << "nothing of generation 2 failed the host";

  submit(K::VideoFrame, frame_record(4, 3));  // not above the last accepted sequence
  ASSERT_TRUE(eventually([&] { return shared->media_status(host('a'))->error != kDecoderHealthy; }));
  // A fresh format alone must not revive the host. With the generation still 3, the format and
  // frame 5 are ignored and the first error stays.
  submit(K::VideoFormat, format_record(64, 64));
  submit(K::VideoFrame, frame_record(5, 3));
  EXPECT_EQ(shared->media_status(host('a'))->error, decoder_code(DecoderError::Cancelled)) << "same generation: still failed";
  submit(K::StreamDescription, bare_description_payload(9, 4));
  submit(K::VideoFormat, format_record(64, 64));
  // Sequence 1 would be refused by the old stream, which had already accepted 4. It passes here
  // because the new stream has accepted nothing yet.
  submit(K::VideoFrame, frame_record(1, 4));
  ASSERT_TRUE(pushed({{0, 1}, {0, 4}, {1, 1}})) << "a new decoder, whose sequences start again";
  EXPECT_EQ(shared->media_status(host('a'))->error, kDecoderHealthy);
  worker->stop();
  EXPECT_TRUE(worker->join());
}

// A frame waiting for the presenter does not hold the stream back: the worker
// decodes on, each newer frame takes the place of the one waiting (counted as
// dropped), and the presenter finds the newest.
TEST(MediaWorker, AFrameOutIsReplacedByNewerFramesAsTheyDecode) {
  auto log = std::make_shared<PushLog>();
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now(),
                                   [log](const std::shared_ptr<FrameBudget>&)
                                       -> Expected<std::unique_ptr<StreamDecoder>, DecoderError> {
                                     return std::make_unique<InstantDecoder>(log);
                                   });
  ASSERT_TRUE(worker);
  const auto& shared = worker->shared();
  const MediaBinding bound{std::make_shared<int>(0), 1};
  ASSERT_TRUE(shared->register_media_binding(host('a'), bound));
  ASSERT_FALSE(shared->submit_media_record({host('a'), bound, 2, format_record(16, 16)}));
  for (uint64_t sequence = 1; sequence <= 5; ++sequence) {
    ASSERT_FALSE(shared->submit_media_record({host('a'), bound, 3, frame_record(sequence)}));
  }
  // Nobody takes a frame during the wait, so frames 2 to 5 each push out the one before: four
  // drops, with frame 5 left over.
  EXPECT_TRUE(eventually([&] { return shared->media_status(host('a'))->dropped == 4; }))
      << "dropped " << shared->media_status(host('a'))->dropped;
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->pushes.size(), 5u);
  }
  std::optional<ReadyFrame> newest = shared->take_ready_frame(host('a'));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->sequence, 5u);
  EXPECT_EQ(shared->media_status(host('a'))->error, 255);
  // Lets go of the taken frame before the worker is stopped.
  newest.reset();
  worker->stop();
  EXPECT_TRUE(worker->join());
}

TEST(MediaWorker, UnusableDecoderFailsEachHostWithUnsupported) {
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now(),
                                   [](const std::shared_ptr<FrameBudget>&)
                                       -> Expected<std::unique_ptr<StreamDecoder>, DecoderError> {
                                     return std::unexpected(DecoderError::Unsupported);
                                   });
  ASSERT_TRUE(worker);
  const MediaBinding bound{std::make_shared<int>(0), 1};
  // No record is submitted: registering the binding is enough for the worker to ask for a decoder
  // and report the refusal in the host's status.
  ASSERT_TRUE(worker->shared()->register_media_binding(host('a'), bound));
  EXPECT_TRUE(eventually([&] {
    return worker->shared()->media_status(host('a'))->error == decoder_code(DecoderError::Unsupported);
  }));
  // The failure belongs to the host; the worker itself still stops and joins normally.
  worker->stop();
  EXPECT_TRUE(worker->join());
}

}  // namespace
}  // namespace corvanta::viewer
