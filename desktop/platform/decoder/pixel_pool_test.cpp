/*
 * Exercises the pool through its public calls: reuse, the cap on resting blocks, closing and,
 * under AddressSanitizer, access to a resting block. Assigning an empty PixelBuffer is how the
 * tests give a block back, and idle_count then shows whether the pool kept it.
 */
#include "desktop/platform/decoder/pixel_pool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/base/named_thread.hpp"

namespace corvanta::viewer {
namespace {

// Comes to 8192 bytes, small enough to fill quickly.
constexpr size_t kFrame = 4 * 64 * 32;

TEST(PixelPool, ReusesReturnedMemoryOfTheCurrentSizeOnly) {
  auto pool = PixelPool::create();
  PixelBuffer first = pool->take(kFrame);
  ASSERT_TRUE(first.data);
  EXPECT_EQ(first.size, kFrame);
  EXPECT_EQ(first.capacity, kFrame);
  // Filling the whole span shows that the mapping is writable up to its last byte.
  std::memset(first.data.get(), 0xab, first.size);
  const uint8_t* address = first.data.get();
  first = {};
  EXPECT_EQ(pool->idle_count(), 1u);

  PixelBuffer again = pool->take(kFrame);
  EXPECT_EQ(again.data.get(), address) << "the returned block is lent again";
  EXPECT_EQ(pool->idle_count(), 0u);
  again = {};

  // A new frame size lets the resting block of the old size go.
  PixelBuffer larger = pool->take(2 * kFrame);
  ASSERT_TRUE(larger.data);
  EXPECT_EQ(larger.size, 2 * kFrame);
  EXPECT_EQ(pool->idle_count(), 0u);
  std::memset(larger.data.get(), 0, larger.size);
}

TEST(PixelPool, KeepsOnlyAFewBlocksResting) {
  auto pool = PixelPool::create();
  std::vector<PixelBuffer> lent;
  // Five blocks are out at once, so on their return three come to rest and the other two are
  // unmapped.
  for (size_t i = 0; i < PixelPool::kMaxIdle + 2; ++i) lent.push_back(pool->take(kFrame));
  lent.clear();
  EXPECT_EQ(pool->idle_count(), PixelPool::kMaxIdle);
}

TEST(PixelPool, AfterCloseLendsNothingAndLetsReturnedBlocksGo) {
  auto pool = PixelPool::create();
  PixelBuffer resting = pool->take(kFrame);
  // Taken before the first block goes back, so that one block rests and a different one is still
  // lent when the pool closes.
  PixelBuffer out = pool->take(kFrame);
  resting = {};
  ASSERT_EQ(pool->idle_count(), 1u);

  pool->close();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_FALSE(pool->take(kFrame).data);

  // The frame outlives the decoder's reference and comes back on another
  // thread, as a texture's memory does.
  std::weak_ptr<PixelPool> watched = pool;
  pool.reset();
  EXPECT_FALSE(watched.expired()) << "a lent block keeps its pool";
  // The closure owns the last block and, through its deleter, the last reference to the pool, so
  // the pool is destroyed on that thread. The join makes the expiry check below dependable.
  auto releaser = start_named_thread("test-release", [frame = std::move(out)]() mutable { frame = {}; });
  ASSERT_TRUE(releaser);
  releaser->join();
  EXPECT_TRUE(watched.expired());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(PixelPoolDeathTest, ReadingADroppedFrameIsCaughtInSanitisedBuilds) {
  auto pool = PixelPool::create();
  PixelBuffer frame = pool->take(kFrame);
  // Keeps the address past the buffer's return; volatile stops the compiler from dropping the
  // read.
  volatile const uint8_t* stale = frame.data.get();
  frame = {};
  ASSERT_EQ(pool->idle_count(), 1u);
  // The read happens in a child process, so the pool in this one carries on unharmed.
  EXPECT_DEATH((void)stale[kFrame / 2], "use-after-poison");
  // Lent again, the block is usable.
  PixelBuffer again = pool->take(kFrame);
  ASSERT_EQ(again.data.get(), stale);
  again.data[kFrame / 2] = 1;
}
#endif

}  // namespace
}  // namespace corvanta::viewer
