/*
 * Exercises channels both directly, with try_send and try_recv, and through tasks that await a
 * receiver. The task tests run an executor on the test's own thread: a send records a wake, and
 * nothing resumes until the test calls drain, which makes each step between send and receipt
 * observable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/named_thread.hpp"
#include "vyx/engine/channel.hpp"

namespace vyx {
namespace {

struct Wake {};

TEST(Channel, SecondWakeOnCapacityOneIsDroppedNotQueued) {
  auto [tx, rx] = bounded_channel<Wake>(1);
  EXPECT_EQ(tx.try_send(Wake{}), SendResult::Sent);
  EXPECT_EQ(tx.try_send(Wake{}), SendResult::Full);
  EXPECT_TRUE(rx.try_recv());
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(tx.try_send(Wake{}), SendResult::Sent);
}

TEST(Channel, UnboundedKeepsOrderAcrossThreads) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx = tx, t] {
      // The value carries its thread and its position: item 57 of thread 2 is 2057, which splits
      // back into 2 and 57 below.
      for (int i = 0; i < 100; ++i) EXPECT_EQ(tx.try_send(t * 1000 + i), SendResult::Sent);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.try_recv()) {
    int t = *v / 1000;
    // Threads may interleave freely, so order is checked per sender; starting from -1 lets
    // position 0 pass.
    EXPECT_GT(*v % 1000, last[t]);
    last[t] = *v % 1000;
    ++count;
  }
  EXPECT_EQ(count, 400);
}

TEST(Channel, ClosesWithTheLastEndOfTheOtherSide) {
  auto [tx, rx] = unbounded_channel<int>();
  {
    Sender<int> clone = tx;
    // Drops the original sender, leaving the clone to hold the channel open until the scope ends.
    tx = Sender<int>();
    EXPECT_EQ(clone.try_send(1), SendResult::Sent);
    EXPECT_FALSE(rx.is_closed());
  }
  // Queued values stay receivable after the senders are gone.
  EXPECT_FALSE(rx.is_closed());
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(rx.is_closed());

  auto [tx2, rx2] = unbounded_channel<int>();
  rx2 = Receiver<int>();
  EXPECT_EQ(tx2.try_send(1), SendResult::Closed);
  EXPECT_TRUE(tx2.is_closed());
}

// Runs tasks on the calling thread with wakes collected in a list.
struct LocalLoop {
  std::mutex mutex;
  std::vector<uint64_t> woken;
  // A wake can come from a sending thread, so it only records the task id under the mutex. The
  // executor is declared last and so destroyed first, while the list and mutex its callback uses
  // still exist.
  Executor executor{[this](uint64_t id) {
    std::lock_guard lock(mutex);
    woken.push_back(id);
  }};
  void drain() {
    executor.run_ready();
    std::vector<uint64_t> ids;
    {
      // Taking the list out frees the mutex before tasks run, as a running task may itself cause a
      // wake.
      std::lock_guard lock(mutex);
      ids.swap(woken);
    }
    for (uint64_t id : ids) executor.wake(id);
    executor.run_ready();
  }
};

// The receiver is copied into the task, but the two references must outlive it. The loop ends when
// recv yields none, once the channel is closed and empty.
Task collect(Receiver<int> rx, std::vector<int>& out, bool& ended) {
  while (auto v = co_await rx.recv()) out.push_back(*v);
  ended = true;
}

TEST(Channel, TaskAwaitsValuesAndSeesTheClose) {
  LocalLoop loop;
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<int> got;
  bool ended = false;
  tx.try_send(1);
  loop.executor.spawn(collect(rx, got, ended));
  loop.drain();
  EXPECT_EQ(got, (std::vector<int>{1}));
  // Joining first means the send has finished before the drain looks for wakes.
  corvanta::start_named_thread("test-sender", [&tx] { tx.try_send(2); })->join();
  loop.drain();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(ended);
  tx = Sender<int>();
  // The task still holds its own receiver; what ends its loop is the loss of the last sender.
  rx = Receiver<int>();
  loop.drain();
  EXPECT_TRUE(ended);
  EXPECT_EQ(loop.executor.task_count(), 0u);
}

TEST(Channel, DestroyingAWaitingTaskLeavesTheChannelUsable) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<int> got;
  bool ended = false;
  {
    // Leaving this scope destroys the suspended task, whose awaiter withdraws its slot. The 5 sent
    // afterwards is therefore queued for the test's own receiver.
    LocalLoop loop;
    loop.executor.spawn(collect(rx, got, ended));
    loop.drain();
  }
  EXPECT_EQ(tx.try_send(5), SendResult::Sent);
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_TRUE(got.empty());
}

TEST(Channel, TwoTasksAwaitingOneChannelIsABrokenInvariant) {
  // The first task parks in recv; the second finds the waiting slot taken and aborts the process,
  // hence the death test.
  auto two_waiters = [] {
    LocalLoop loop;
    auto [tx, rx] = unbounded_channel<int>();
    std::vector<int> got;
    bool ended = false;
    loop.executor.spawn(collect(rx, got, ended));
    loop.executor.spawn(collect(rx, got, ended));
    loop.drain();
  };
  EXPECT_DEATH(two_waiters(), "two tasks await one channel");
}

}  // namespace
}  // namespace vyx
