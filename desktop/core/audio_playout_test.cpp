/*
 * Drives AudioPlayout through its cycle of push, fill and commit, with wall times passed in as
 * plain numbers, so no test waits or needs a device. Most cases use one channel at 48000 frames
 * per second, where 480 frames last 10 ms and the initial target of 0.08 s is 3840 frames.
 */
#include "desktop/core/audio_playout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvanta::desktop {
namespace {

std::vector<float> block(size_t frames, size_t channels = 1, float value = 0.25f) {
  return std::vector<float>(frames * channels, value);
}

TEST(AudioPlayout, PlacesNothingUntilTheTargetDelayIsQueued) {
  AudioPlayout playout(48000, 2);
  std::vector<float> buffer(2 * 5760, 1.0f);
  // 3839 frames last about 0.07998 s, just short of the target.
  playout.push(block(3839, 2), 0, 0.0);
  auto early = playout.fill(buffer);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->placed, 0u);
  EXPECT_EQ(early->requested, 5760u);
  EXPECT_EQ(buffer[0], 0.0f) << "the buffer is zeroed even when nothing is placed";
  ASSERT_TRUE(playout.commit(*early, 0, 0, 0.0));

  playout.push(block(1, 2), 79979, 0.0);
  auto ready = playout.fill(buffer);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->placed, 3840u) << "exactly 0.08 s queued starts playing";
  EXPECT_EQ(buffer[2 * 3839 + 1], 0.25f);
  EXPECT_EQ(buffer[2 * 3840], 0.0f);
  EXPECT_EQ(playout.queued_frames(), 3840u) << "a fill consumes nothing";
}

TEST(AudioPlayout, ABlockWithoutRoomIsDroppedAndTheNextStartsItsOwnTimeline) {
  AudioPlayout playout(48000, 1);
  // The default byte limit is 16000 * 4 = 64000 bytes, which the first block fills completely.
  // Raising it leaves the frame limit as the one that refuses the second block.
  ASSERT_TRUE(playout.set_limits(256, 1 << 20));
  playout.push(block(16000), 0, 0.0);
  ASSERT_EQ(playout.queued_frames(), 16000u);
  playout.push(block(1000), 333333, 0.1);
  EXPECT_EQ(playout.queued_frames(), 16000u);
  EXPECT_FALSE(playout.next_media_time());

  std::vector<float> buffer(2000);
  auto lease = playout.fill(buffer);
  ASSERT_TRUE(lease);
  ASSERT_TRUE(playout.commit(*lease, 2000, 0, 0.1));
  // 14000 frames are left, so this block fits. The refusal cleared the timeline, so it starts at
  // its own 900000 and ends 20000 microseconds later.
  playout.push(block(960), 900000, 0.2);
  ASSERT_EQ(playout.queued_frames(), 14960u);
  EXPECT_DOUBLE_EQ(*playout.next_media_time(), 920000.0);

  // The stamp 5 is ignored: time goes on from 920000 by 480 frames, or 10000 microseconds.
  playout.push(block(480), 5, 0.2);
  EXPECT_DOUBLE_EQ(*playout.next_media_time(), 930000.0) << "accepted blocks continue one timeline";
}

TEST(AudioPlayout, TrimsOneSilentBlockPerSecondWhenWellAheadOfTarget) {
  AudioPlayout playout(48000, 1);
  playout.push(block(9600), 0, 0.0);
  // The 0.2 s queued exceed the target of 0.08 s plus 0.04 s of headroom, so silence may be
  // dropped.
  playout.push(block(480, 1, 0.0f), 200000, 1.0);
  EXPECT_EQ(playout.queued_frames(), 9600u) << "silence dropped with 0.2 s queued";
  playout.push(block(480, 1, 0.0f), 210000, 1.5);
  EXPECT_EQ(playout.queued_frames(), 10080u) << "a second silent block within 1 s is kept";
  EXPECT_DOUBLE_EQ(*playout.next_media_time(), 220000.0);

  // The last trim was 2 s ago, so another would be allowed; only the sample level keeps this
  // block.
  playout.push(block(480, 1, 0.5f), 220000, 3.0);
  EXPECT_EQ(playout.queued_frames(), 10560u) << "sound is never trimmed";
  std::vector<float> bad = block(480);
  bad[7] = std::numeric_limits<float>::quiet_NaN();
  playout.push(bad, 230000, 3.0);
  playout.push(block(480), -1, 3.0);
  playout.push(std::vector<float>{}, 230000, 3.0);
  EXPECT_EQ(playout.queued_frames(), 10560u) << "malformed blocks are dropped";
}

TEST(AudioPlayout, CommitsRefuseMisuseWithoutConsuming) {
  AudioPlayout playout(48000, 1);
  playout.push(block(4000), 0, 0.0);
  std::vector<float> buffer(1000);
  auto first = playout.fill(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(playout.fill(buffer).error(), PlayoutError::Invalid) << "a lease is outstanding";
  EXPECT_EQ(playout.commit(*first, 1001, 0, 0.0).error(), PlayoutError::Invalid);
  EXPECT_EQ(playout.commit(*first, 10, 0, std::nan("")).error(), PlayoutError::Invalid);
  // The position plus 10 frames would overflow uint64_t.
  EXPECT_EQ(playout.commit(*first, 10, UINT64_MAX, 0.0).error(), PlayoutError::Invalid);
  EXPECT_EQ(playout.queued_frames(), 4000u);

  ASSERT_TRUE(playout.commit(*first, 0, 0, 0.0)) << "0 frames only clears the lease";
  EXPECT_EQ(playout.queued_frames(), 4000u);
  EXPECT_FALSE(playout.started());
  EXPECT_EQ(playout.commit(*first, 0, 0, 0.0).error(), PlayoutError::StaleLease);

  auto second = playout.fill(buffer);
  ASSERT_TRUE(second);
  EXPECT_EQ(playout.commit(*first, 10, 0, 0.0).error(), PlayoutError::StaleLease) << "lease of an earlier fill";
  // Only 600 of the 1000 leased frames were written; the other 400 stay queued and the next fill
  // offers them again.
  ASSERT_TRUE(playout.commit(*second, 600, 100, 0.0));
  EXPECT_EQ(playout.queued_frames(), 3400u);
  EXPECT_EQ(playout.last_write_end(), 700u);

  // 3400 frames are less than the target delay, yet they are placed because the commit above
  // started playback.
  auto third = playout.fill(buffer);
  EXPECT_EQ(third->placed, 1000u);
  EXPECT_EQ(playout.commit(*third, 10, 699, 0.0).error(), PlayoutError::Invalid) << "before the last write end";
  EXPECT_EQ(playout.queued_frames(), 3400u);
  AudioPlayout stereo(48000, 2);
  std::vector<float> odd(5);
  EXPECT_EQ(stereo.fill(odd).error(), PlayoutError::Invalid);
}

TEST(AudioPlayout, MapsPlayPositionsToMediaTimeWithinBoundedHistory) {
  AudioPlayout playout(48000, 1);
  playout.push(block(4000), 1000, 0.0);
  std::vector<float> one(1);
  // Every one-frame commit adds its own map entry, so 257 of them exceed the limit by one and the
  // entry for position 0 is lost.
  for (uint64_t position = 0; position < 257; ++position) {
    auto lease = playout.fill(one);
    ASSERT_TRUE(lease);
    ASSERT_TRUE(playout.commit(*lease, 1, position, 0.0));
  }
  EXPECT_EQ(playout.map_entries(), 256u) << "the 257th entry evicts the oldest";
  // The lookups that find an entry go in ascending order, because each lookup discards the entries
  // it has passed.
  EXPECT_FALSE(playout.media_time_at(0.5)) << "before the first remaining entry";
  EXPECT_DOUBLE_EQ(*playout.media_time_at(1.5), 1000 + 1.5 / 48000 * 1e6);
  EXPECT_DOUBLE_EQ(*playout.media_time_at(256.0), 1000 + 256.0 / 48000 * 1e6);
  EXPECT_FALSE(playout.media_time_at(257.0)) << "nothing written at or after the last write end";
  EXPECT_FALSE(playout.media_time_at(-1.0));
}

TEST(AudioPlayout, UnderrunsRaiseTheTargetOncePerStart) {
  AudioPlayout playout(48000, 1);
  playout.push(block(4000), 0, 0.0);
  std::vector<float> buffer(4000);
  auto lease = playout.fill(buffer);
  ASSERT_TRUE(playout.commit(*lease, 4000, 0, 0.0));
  ASSERT_TRUE(playout.started());
  playout.underrun(1.0);
  playout.underrun(1.1);
  EXPECT_DOUBLE_EQ(playout.target_delay(), 0.16);

  // 8000 frames last about 0.167 s, enough to get past the raised target of 0.16 s.
  playout.push(block(8000), 100000, 1.2);
  lease = playout.fill(buffer);
  ASSERT_TRUE(playout.commit(*lease, 100, 4000, 1.2));
  // Doubling 0.16 gives 0.32, which is above the maximum.
  playout.device_reset(1.3);
  EXPECT_DOUBLE_EQ(playout.target_delay(), 0.2) << "capped";
  EXPECT_EQ(playout.map_entries(), 0u);
  EXPECT_FALSE(playout.last_write_end());
  EXPECT_EQ(playout.queued_frames(), 7900u) << "a device reset keeps the queued audio";

  playout.flush();
  EXPECT_EQ(playout.queued_frames(), 0u);
  EXPECT_DOUBLE_EQ(playout.target_delay(), 0.2) << "a flush keeps the target";
}

TEST(AudioPlayout, TargetFollowsArrivalJitter) {
  AudioPlayout playout(48000, 1);
  playout.observe_arrival(0, 0.0);
  EXPECT_DOUBLE_EQ(playout.target_delay(), 0.08) << "a calm start keeps the initial target";
  // The three offsets are 0, 0.05 and 0.03 s. Their spread of 0.05, the gap of 0.02 and one step
  // of margin round up to five steps of 0.02.
  playout.observe_arrival(20000, 0.07);
  playout.observe_arrival(40000, 0.07);
  EXPECT_NEAR(playout.target_delay(), 0.1, 1e-12) << "spread 0.05 s and gaps 0.02 s";

  AudioPlayout wide(48000, 1);
  wide.observe_arrival(0, 0.0);
  wide.observe_arrival(20000, 0.32);
  EXPECT_DOUBLE_EQ(wide.target_delay(), 0.2) << "spread 0.3 s is capped";

  wide.observe_arrival(0, 0.4);
  EXPECT_EQ(wide.arrival_entries(), 1u) << "a timeline going backwards empties the history";
  wide.observe_arrival(20000, 0.39);
  EXPECT_EQ(wide.arrival_entries(), 1u) << "an earlier wall time is ignored";

  AudioPlayout calm(48000, 1);
  calm.observe_arrival(0, 0.0);
  calm.observe_arrival(20000, 0.1);
  ASSERT_GT(calm.target_delay(), 0.08) << "jitter raises the target at once";
  // At 3.2 s the jittery arrivals are older than the 2.1 s of history and drop out, leaving a
  // spread near 0. A fall needs more than two entries, so it comes with the third arrival at 3.24
  // s, which is 3.14 s after the raise at 0.1 s.
  for (int i = 0; i < 4; ++i) calm.observe_arrival(3'000'000 + i * 20000, 3.2 + i * 0.02);
  EXPECT_DOUBLE_EQ(calm.target_delay(), 0.04) << "falls back after 3 s without a raise";
}

TEST(AudioPlayout, StorageOfPlayedAndDroppedBlocksIsHandedBackBounded) {
  AudioPlayout playout(48000, 1);
  EXPECT_EQ(playout.take_spare_block().capacity(), 0u) << "nothing kept yet";
  for (int i = 0; i < 20; ++i) playout.push(block(480), i * 10000, 0.0);
  std::vector<float> buffer(9600);
  auto lease = playout.fill(buffer);
  ASSERT_TRUE(lease);
  // 960 frames cover exactly two blocks of 480, so no block is left half played.
  ASSERT_TRUE(playout.commit(*lease, 960, 0, 0.0));
  EXPECT_EQ(playout.spare_blocks(), 2u) << "two blocks fully played";
  std::vector<float> spare = playout.take_spare_block();
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(spare.capacity(), 480u);
  playout.push(block(1, 1, std::nanf("")), 0, 0.0);  // refused: its storage is kept as well
  EXPECT_EQ(playout.spare_blocks(), 2u);
  // 18 blocks are still queued and two spares are kept, so 14 more reach the limit and the other
  // four are freed.
  playout.flush();
  EXPECT_EQ(playout.spare_blocks(), AudioPlayout::kMaxSpareBlocks);
}

TEST(AudioPlayout, LimitsRefuseWhatTheQueueAlreadyHolds) {
  AudioPlayout playout(48000, 1);
  playout.push(block(100), 0, 0.0);
  playout.push(block(100), 2083, 0.0);
  EXPECT_FALSE(playout.set_limits(0, 1000));
  EXPECT_FALSE(playout.set_limits(1, 0));
  EXPECT_FALSE(playout.set_limits(1, 1 << 20)) << "two blocks are queued";
  // Two vectors of 100 floats hold 800 bytes, so 799 is one too few.
  EXPECT_FALSE(playout.set_limits(2, 799));
  ASSERT_TRUE(playout.set_limits(2, 800));
  playout.push(block(100), 4166, 0.0);
  EXPECT_EQ(playout.queued_blocks(), 2u) << "the block limit holds";
}

}  // namespace
}  // namespace corvanta::desktop
