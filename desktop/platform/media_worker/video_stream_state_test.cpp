/*
 * Drives `VideoStreamState` with a scripted decoder, a recording target and hand-picked poll
 * times, so nothing here depends on GStreamer or a real clock. A test queues answers in `Script`,
 * calls the state, then reads what the decoder was given and what reached `Published`. Both
 * records are held by `shared_ptr`, because the state owns its decoder and target through
 * `unique_ptr` and the test still has to see inside them. The stamp returned by
 * `configure_video_stream` is what a test puts on its decoded frames; a frame under another stamp
 * must not come out.
 */
#include "desktop/platform/media_worker/video_stream_state.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <vector>

namespace corvanta::viewer {
namespace {

using desktop::PlayoutEstimator;

struct Script {
  std::deque<Expected<PushResult, DecoderError>> push_answers;  // empty: accept
  // Handed out one per `pull` in order; when none is left the decoder reports that it has no
  // frame.
  std::deque<Expected<std::optional<DecodedFrame>, PullError>> pulls;
  // Sequences of accepted pushes, in the order the decoder took them.
  std::vector<uint64_t> pushed;
  int pull_calls = 0;
  int resets = 0;
  int configures = 0;
};

class ScriptedDecoder final : public StreamDecoder {
 public:
  explicit ScriptedDecoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Expected<void, DecoderError> configure(const VideoFormatRecord&, const VideoStreamStamp&,
                                         const DecoderLimits&) override {
    ++script_->configures;
    return {};
  }
  // Each call uses up one scripted answer, copied before the pop. `Busy`, `Discarded` and errors
  // leave `pushed` alone, so its size counts frames really taken and not attempts.
  Expected<PushResult, DecoderError> push(const EncodedFrame& frame, const VideoStreamStamp&) override {
    auto answer = script_->push_answers.empty() ? PushResult::Accepted : script_->push_answers.front();
    if (!script_->push_answers.empty()) script_->push_answers.pop_front();
    if (answer && *answer == PushResult::Accepted) script_->pushed.push_back(frame.sequence);
    return answer;
  }
  Expected<std::optional<DecodedFrame>, PullError> pull() override {
    ++script_->pull_calls;
    if (script_->pulls.empty()) return std::nullopt;
    auto next = std::move(script_->pulls.front());
    script_->pulls.pop_front();
    return next;
  }
  Expected<void, DecoderError> reset(const void*) override {
    ++script_->resets;
    return {};
  }

 private:
  std::shared_ptr<Script> script_;
};

struct Published {
  std::vector<uint64_t> sequences;
};

// Answers `kDecoderHealthy` whatever it gets, so any other code a test sees was produced by the
// state.
class RecordingTarget final : public PublicationTarget {
 public:
  explicit RecordingTarget(std::shared_ptr<Published> out) : out_(std::move(out)) {}
  uint8_t publish_frame(DecodedFrame frame) override {
    out_->sequences.push_back(frame.metadata.sequence);
    return kDecoderHealthy;
  }

 private:
  std::shared_ptr<Published> out_;
};

// Stream 3 has to match the id in `encoded`, or submitted frames would be refused. The parameter
// sets are mere filler, since the scripted decoder ignores the format.
VideoFormatRecord format(uint32_t width = 64, uint32_t height = 32) {
  return VideoFormatRecord{.stream_id = 3, .codec = 1, .width = width, .height = height, .vps = {}, .sps = {1},
                           .pps = {2}};
}

EncodedFrame encoded(uint64_t sequence, uint32_t generation, size_t bytes = 8) {
  return EncodedFrame{.sequence = sequence, .timestamp = sequence * 16'000, .stream_id = 3,
                      .generation = generation, .key_frame = 1, .data = desktop::Bytes(bytes, 0)};
}

// A tightly packed frame of four bytes per pixel. The default side of 2 gives a stride of 8 and 16
// bytes in all, the figure the budget tests rely on.
DecodedFrame decoded(const VideoStreamStamp& stamp, uint64_t sequence, uint32_t side = 2) {
  DecodedFrame frame;
  frame.width = side;
  frame.height = side;
  frame.stride = 4 * side;
  frame.pixels = PixelBuffer::allocate(4 * side * side);
  std::memset(frame.pixels.data.get(), 0, frame.pixels.size);
  frame.metadata = {stamp, sequence, sequence * 16'000, frame.pixels.size};
  return frame;
}

// Member order matters: `state` is built from `script`, `budget` and `published`, so those must be
// declared, and thereby initialised, before it.
struct StreamStateFixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Published> published = std::make_shared<Published>();
  std::shared_ptr<FrameBudget> budget;
  VideoStreamState state;
  PlayoutEstimator playout = PlayoutEstimator::reset_playout(0);

  // The argument changes the shared budget alone; the state keeps `kViewerDecoderLimits`. A test
  // can thus starve the budget without tightening the state's own limits.
  explicit StreamStateFixture(const DecoderLimits& budget_limits = kViewerDecoderLimits)
      : budget(FrameBudget::create(budget_limits)),
        state(std::make_unique<ScriptedDecoder>(script), kViewerDecoderLimits, budget,
              std::make_unique<RecordingTarget>(published)) {}
};

TEST(VideoStreamState, ConfigurationChecksTheFrameSize) {
  struct Case {
    uint32_t width, height;
    bool accepted;
  };
  // Both ends of the range 1 to `kMaxSide` (3840) are accepted, and 0 and 3841 are refused for
  // either side. The fixture is new for each case, so `started()` can't carry over from an
  // accepted one.
  for (const Case& c : {Case{0, 10, false}, Case{10, 0, false}, Case{3841, 10, false}, Case{10, 3841, false},
                        Case{3840, 3840, true}, Case{1, 1, true}}) {
    StreamStateFixture f;
    auto stamp = f.state.configure_video_stream(format(c.width, c.height), 1);
    EXPECT_EQ(stamp.has_value(), c.accepted) << c.width << "x" << c.height;
    EXPECT_EQ(f.state.started(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(stamp.error(), DecoderError::InvalidData);
    }
  }
}

TEST(VideoStreamState, GenerationsOnlyMoveForward) {
  StreamStateFixture f;
  ASSERT_TRUE(f.state.configure_video_stream(format(), 5));
  // Going back from 5 to 4 is not merely refused: the configuration that was running stops as
  // well.
  EXPECT_EQ(f.state.configure_video_stream(format(), 4).error(), DecoderError::InvalidData);
  EXPECT_FALSE(f.state.started());

  // A session reset to 7 holds back 7 and everything below it, which makes 8 the first generation
  // that can be configured. The stamp it returns keeps the stream id of the ended configuration.
  auto reset = f.state.reset_video_stream(7, static_cast<uint8_t>(ResetMode::Session));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->generation, 7u);
  EXPECT_EQ(reset->stream_id, 3u);
  EXPECT_TRUE(f.state.refuses_generation(7));
  EXPECT_TRUE(f.state.refuses_generation(6));
  EXPECT_FALSE(f.state.refuses_generation(8));
  EXPECT_EQ(f.state.configure_video_stream(format(), 7).error(), DecoderError::InvalidData);
  auto stamp = f.state.configure_video_stream(format(), 8);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->generation, 8u);
  // The epoch grows from the reset to the next configuration, so frames stamped before either can
  // be told apart.
  EXPECT_GT(stamp->epoch, reset->epoch);
  EXPECT_EQ(stamp->identity, f.state.identity());

  // A failure reset raises the generation but does not refuse it.
  ASSERT_TRUE(f.state.reset_video_stream(2, static_cast<uint8_t>(ResetMode::Error)));
  // The reset named generation 2, below the highest used, so 8 stays the highest. Repeating 8 is
  // allowed because only an older or held back generation is refused.
  EXPECT_TRUE(f.state.configure_video_stream(format(), 8));

  // Generation 9 would otherwise be acceptable, so `Cancelled` here comes from the closing.
  f.state.close();
  EXPECT_EQ(f.state.configure_video_stream(format(), 9).error(), DecoderError::Cancelled);
}

TEST(VideoStreamState, FullQueueKeepsTheFrameUntilTheDecoderTakesIt) {
  StreamStateFixture f;
  ASSERT_TRUE(f.state.configure_video_stream(format(), 1));
  // More `Busy` answers than the submissions below can use up, so the decoder takes nothing while
  // the queue fills.
  f.script->push_answers.assign(100, PushResult::Busy);
  for (uint64_t sequence = 1; sequence <= 16; ++sequence) {
    EXPECT_EQ(f.state.submit_encoded_frame(encoded(sequence, 1)), StreamOutcome::Progress);
  }
  // The queue holds 16 frames. The 17th is not stored and its sequence is not counted as accepted,
  // which is why the very same frame can be offered again below.
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(17, 1)), StreamOutcome::Full);
  EXPECT_EQ(f.state.encoded_count(), 16u);

  // Once the decoder takes the queue (the worker's next poll feeds it), the
  // same frame is taken.
  f.script->push_answers.clear();
  // With the script empty each push is accepted, so this poll drains the 16 waiting frames. Frame
  // 17 then passes straight through the queue, making 17 pushes in all.
  EXPECT_EQ(f.state.poll_decoded_frames(1.0, f.playout), StreamOutcome::Progress);
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(17, 1)), StreamOutcome::Progress);
  EXPECT_EQ(f.state.encoded_count(), 0u);
  EXPECT_EQ(f.state.encoded_bytes(), 0u);
  ASSERT_EQ(f.script->pushed.size(), 17u);
  EXPECT_EQ(f.script->pushed.back(), 17u);
}

TEST(VideoStreamState, RefusesFramesOfAnotherStreamOrAnOldSequence) {
  StreamStateFixture f;
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(1, 1)).error(), DecoderError::Cancelled);  // never configured
  ASSERT_TRUE(f.state.configure_video_stream(format(), 1));
  ASSERT_TRUE(f.state.submit_encoded_frame(encoded(5, 1)));
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(6, 2)).error(), DecoderError::Cancelled);
  EncodedFrame other_stream = encoded(6, 1);
  other_stream.stream_id = 4;
  EXPECT_EQ(f.state.submit_encoded_frame(other_stream).error(), DecoderError::Cancelled);
  // Sequences must grow strictly: 5 was the last one accepted, so a second 5 is refused.
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(5, 1)).error(), DecoderError::Cancelled);
  // Sequences keep growing across configurations.
  ASSERT_TRUE(f.state.configure_video_stream(format(), 2));
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(5, 2)).error(), DecoderError::Cancelled);
  // Sequence 6 was offered twice before, under a wrong generation and a wrong stream. Those
  // refusals did not advance the last accepted sequence, which is still 5.
  EXPECT_TRUE(f.state.submit_encoded_frame(encoded(6, 2)));
}

TEST(VideoStreamState, DiscardedInputEmptiesTheQueue) {
  StreamStateFixture f;
  ASSERT_TRUE(f.state.configure_video_stream(format(), 1));
  // `Busy` leaves frame 1 queued. Submitting frame 2 offers the queue again from its head, and
  // `Discarded` then clears both frames, not just the one that was offered.
  f.script->push_answers = {PushResult::Busy, PushResult::Discarded};
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(1, 1)), StreamOutcome::Progress);
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(2, 1)), StreamOutcome::Dropped);
  EXPECT_EQ(f.state.encoded_count(), 0u);
  EXPECT_EQ(f.state.encoded_bytes(), 0u);

  // An error, unlike `Discarded`, ends the configuration: a new one is needed before more frames
  // are taken.
  f.script->push_answers = {std::unexpected(DecoderError::DecodeFailed)};
  EXPECT_EQ(f.state.submit_encoded_frame(encoded(3, 1)).error(), DecoderError::DecodeFailed);
  EXPECT_FALSE(f.state.started());
}

TEST(VideoStreamState, FrameOfAnOlderEpochNeverReachesThePublisher) {
  StreamStateFixture f;
  auto old_stamp = f.state.configure_video_stream(format(), 1);
  ASSERT_TRUE(old_stamp);
  // Same stream and same generation, so the epoch is what sets the two stamps apart.
  ASSERT_TRUE(f.state.configure_video_stream(format(), 1));
  f.script->pulls.emplace_back(decoded(*old_stamp, 1));
  EXPECT_TRUE(f.state.poll_decoded_frames(1.0, f.playout));
  // A second poll, one second later, would bring the old frame out if the first had kept it for
  // playout.
  EXPECT_TRUE(f.state.poll_decoded_frames(2.0, f.playout));
  EXPECT_TRUE(f.published->sequences.empty());
  EXPECT_EQ(f.state.decoded_count(), 0u);

  // An error of the old configuration is ignored; one of the current resets.
  f.script->pulls.emplace_back(std::unexpected(PullError{*old_stamp, DecoderError::DecodeFailed}));
  EXPECT_TRUE(f.state.poll_decoded_frames(3.0, f.playout));
  f.script->pulls.emplace_back(std::unexpected(PullError{*f.state.current_stamp(), DecoderError::DeviceLost}));
  EXPECT_EQ(f.state.poll_decoded_frames(4.0, f.playout).error(), DecoderError::DeviceLost);
  EXPECT_FALSE(f.state.started());
}

TEST(VideoStreamState, DueFramesArePublishedInOrder) {
  StreamStateFixture f;
  auto stamp = f.state.configure_video_stream(format(), 1);
  ASSERT_TRUE(stamp);
  // A delay of some 50 ms, left to decay once the audio clock is gone.
  for (int step = 0; step <= 50; ++step) {
    f.playout.reset_playout_anchor(true, 0, step * 0.01);
    f.playout.update_playout_delay(300'000, step * 0.01);
  }
  f.playout.reset_playout_anchor(false, 0, 0.5);
  // The polls below depend on this delay: a frame pulled at 0.5 must not yet be due at 0.51, while
  // by 0.6 both frames are.
  ASSERT_GT(f.playout.current_delay(), 0.04);

  f.script->pulls.emplace_back(decoded(*stamp, 1));
  ASSERT_TRUE(f.state.poll_decoded_frames(0.5, f.playout));
  f.script->pulls.emplace_back(decoded(*stamp, 2));
  ASSERT_TRUE(f.state.poll_decoded_frames(0.51, f.playout));
  EXPECT_TRUE(f.published->sequences.empty());
  EXPECT_EQ(f.state.decoded_count(), 2u);

  // One poll releases both due frames, in sequence order, and gives their bytes back to the
  // decoded count.
  ASSERT_TRUE(f.state.poll_decoded_frames(0.6, f.playout));
  EXPECT_EQ(f.published->sequences, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(f.state.decoded_bytes(), 0u);

  // Not above the last presented one: dropped.
  f.script->pulls.emplace_back(decoded(*stamp, 2));
  ASSERT_TRUE(f.state.poll_decoded_frames(2.0, f.playout));
  EXPECT_EQ(f.published->sequences.size(), 2u);
}

// A time that is infinite or not a number is refused before the decoder is asked, and the stream
// keeps running, whereas a current decoder error would have reset it.
TEST(VideoStreamState, NonFinitePollTimePullsNothing) {
  StreamStateFixture f;
  ASSERT_TRUE(f.state.configure_video_stream(format(), 1));
  for (double now : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(f.state.poll_decoded_frames(now, f.playout).error(), DecoderError::InvalidData);
  }
  EXPECT_EQ(f.script->pull_calls, 0);
  EXPECT_TRUE(f.state.started());
}

TEST(VideoStreamState, PublishingRefusedByTheBudgetFailsOnTheThirtiethInARow) {
  DecoderLimits tiny = kViewerDecoderLimits;
  // A 2 by 2 frame needs 16 bytes, so a budget of 8 refuses each one.
  tiny.decode_bytes = 8;
  StreamStateFixture f(tiny);
  auto stamp = f.state.configure_video_stream(format(), 1);
  ASSERT_TRUE(stamp);
  // Refusals 1 to 29 drop the frame quietly. The 30th in a row reaches `kMaxRefusalsInRow` and
  // turns into `DeviceLost`; the total counts the quiet ones too.
  for (uint64_t sequence = 1; sequence < 30; ++sequence) {
    EXPECT_EQ(f.state.publish_decoded_frame(decoded(*stamp, sequence)), kDecoderHealthy) << sequence;
  }
  EXPECT_EQ(f.state.publish_decoded_frame(decoded(*stamp, 30)), decoder_code(DecoderError::DeviceLost));
  EXPECT_EQ(f.state.total_refusals(), 30u);
  EXPECT_TRUE(f.published->sequences.empty());
}

TEST(VideoStreamState, PublishingChecksStampSequenceAndBudget) {
  StreamStateFixture f;
  auto stamp = f.state.configure_video_stream(format(), 1);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(f.state.publish_decoded_frame(decoded(*stamp, 5)), kDecoderHealthy);
  // Sequence 4 comes after 5 has been published, so it is refused even though its stamp is
  // current.
  EXPECT_EQ(f.state.publish_decoded_frame(decoded(*stamp, 4)), decoder_code(DecoderError::Cancelled));
  VideoStreamStamp other = *stamp;
  other.epoch += 1;
  EXPECT_EQ(f.state.publish_decoded_frame(decoded(other, 6)), decoder_code(DecoderError::Cancelled));
  DecodedFrame bad_layout = decoded(*stamp, 6);
  // A width of 2 needs 8 bytes per row, so a stride of 4 can't hold the picture.
  bad_layout.stride = 4;
  EXPECT_EQ(f.state.publish_decoded_frame(std::move(bad_layout)), decoder_code(DecoderError::InvalidData));
  auto foreign = FrameBudget::create(kViewerDecoderLimits);
  DecodedFrame paid_elsewhere = decoded(*stamp, 6);
  // The amounts fit the frame; what is wrong is that they were reserved from a different
  // `FrameBudget` than the state's.
  paid_elsewhere.reservation = std::move(**foreign->reserve({1, 16, 1, 16}));
  EXPECT_EQ(f.state.publish_decoded_frame(std::move(paid_elsewhere)), decoder_code(DecoderError::Cancelled));
  EXPECT_EQ(f.published->sequences, (std::vector<uint64_t>{5}));
}

}  // namespace
}  // namespace corvanta::viewer
