/*
 * Tests the executor's thread count, job order, failure reports and shutdown. Jobs stop at a gate
 * so that the test can look at the workers in a known state, and a counter tells it when jobs have
 * finished. Both helpers pair a mutex with a condition variable, and their timed waits return
 * false after 10 seconds, so a missing job fails the test.
 */
#include "core/base/job_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/base/testing/log_capture.hpp"
#include "core/base/testing/thread_name.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// A gate jobs wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // Never lowered: it counts arrivals, not the jobs held now.
    ++waiting_;
    // The test and the held jobs wait on the same condition variable, so notify_all is needed:
    // notify_one could wake a job instead of the test.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Counts finished jobs and lets the test wait for a number of them.
class Finished {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    // Notified with the lock held, so the test cannot return from its wait and destroy this object
    // before the notify is done.
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(JobExecutor, ThePoolRunsAtMostItsLimitAtOnceAndKeepsItsWorkers) {
  JobExecutor executor("test-jobs", 3);
  Gate gate;
  Finished finished;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(executor.post(Job{"test-pool", [&] {
                                    const int now = running.fetch_add(1) + 1;
                                    // Raises the recorded maximum. A failed exchange reloads seen:
                                    // with now at 2, if another job has stored 3 meanwhile, the
                                    // loop ends and 3 stays.
                                    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                                    }
                                    gate.wait();
                                    running.fetch_sub(1);
                                    finished.add();
                                  },
                                  {}}));
  }
  // Three jobs are held here and five are queued, so the maximum of 3 is reached for sure and not
  // by luck of timing.
  ASSERT_TRUE(gate.wait_for_waiting(3));
  gate.open();
  ASSERT_TRUE(finished.wait_for(8));
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(executor.worker_count(), 3u);
  // Later rounds reuse the same workers.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(executor.post(Job{"test-pool", [&] { finished.add(); }, {}}));
  }
  // The first 8 jobs plus 5 rounds of 3.
  ASSERT_TRUE(finished.wait_for(8 + 15));
  EXPECT_EQ(executor.worker_count(), 3u);
}

// Workers start as jobs wait for them, not all with the first: an
// application whose jobs never overlap holds no spare threads of the pool.
TEST(JobExecutor, AWorkerStartsOnlyForAJobThatNoWorkerIsFreeToTake) {
  JobExecutor executor("test-jobs", 8);
  EXPECT_EQ(executor.worker_count(), 0u) << "nothing starts before the first job";
  Gate gate;
  Finished finished;
  ASSERT_TRUE(executor.post(Job{"test-held", [&] { gate.wait(); finished.add(); }, {}}));
  // The only worker is held, so idle and starting are both 0 and the next post finds 1 job against
  // 0 free workers: a second one starts.
  ASSERT_TRUE(gate.wait_for_waiting(1));
  EXPECT_EQ(executor.worker_count(), 1u);
  ASSERT_TRUE(executor.post(Job{"test-second", [&] { gate.wait(); finished.add(); }, {}}));
  ASSERT_TRUE(gate.wait_for_waiting(2));
  EXPECT_EQ(executor.worker_count(), 2u) << "the first worker was busy";
  gate.open();
  ASSERT_TRUE(finished.wait_for(2));
}

TEST(JobExecutor, ALaneRunsItsJobsInOrderOnItsOwnWorkerWhateverThePoolDoes) {
  JobExecutor executor("test-jobs", 1);
  Gate pool_gate;
  ASSERT_TRUE(executor.post(Job{"test-blocker", [&] { pool_gate.wait(); }, {}}));
  ASSERT_TRUE(pool_gate.wait_for_waiting(1));

  Finished finished;
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(executor.post_to("mesh-a", Job{"test-lane", [&, i] {
                                                 std::lock_guard lock(mutex);
                                                 order.push_back(i);
                                                 finished.add();
                                               },
                                               {}}));
  }
  // The pool's only worker is held: the lane does not wait for it.
  ASSERT_TRUE(finished.wait_for(20));
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  // Read without the mutex: each job pushes before it calls add, and the wait has seen all 20.
  EXPECT_EQ(order, expected);
  // One pool worker and one for the lane, however many jobs the lane had.
  EXPECT_EQ(executor.worker_count(), 2u);
  pool_gate.open();
}

TEST(JobExecutor, AThrowingJobIsReportedUnderItsNameFailsAndTheWorkerGoesOn) {
  testing::LogCapture log;
  // With a limit of 1 the second job must run on the worker whose job threw.
  JobExecutor executor("test-jobs", 1);
  Finished finished;
  std::string failure;
  std::string name_while_running;
  ASSERT_TRUE(executor.post(Job{"test-refresh", [&] {
                                  name_while_running = testing::current_thread_name();
                                  throw std::runtime_error("control socket vanished");
                                },
                                [&](std::string_view reason) {
                                  // Copied, as the view points into the exception's text, which
                                  // need not outlive the handler.
                                  failure = reason;
                                  finished.add();
                                }}));
  ASSERT_TRUE(executor.post(Job{"test-next", [&] { finished.add(); }, {}}));
  ASSERT_TRUE(finished.wait_for(2));
  EXPECT_EQ(name_while_running, "test-refresh");
  EXPECT_EQ(failure, "control socket vanished");
  // The report is written before the failure callback runs, so it is already there when the count
  // reaches 2.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "corvanta: thread test-refresh failed: control socket vanished");
}

TEST(JobExecutor, ClosingRunsWhatIsQueuedAndRefusesTheRestOnTheCallersThread) {
  auto executor = std::make_unique<JobExecutor>("test-jobs", 1);
  Gate gate;
  std::atomic<int> ran{0};
  ASSERT_TRUE(executor->post_to("exit", Job{"test-first", [&] { gate.wait(); ++ran; }, {}}));
  ASSERT_TRUE(executor->post_to("exit", Job{"test-queued", [&] { ++ran; }, {}}));
  // The lane's worker is held in the first job, so the second is still queued at the close.
  ASSERT_TRUE(gate.wait_for_waiting(1));
  executor->close();

  const auto caller = std::this_thread::get_id();
  std::optional<std::thread::id> refused_on;
  std::string reason;
  EXPECT_FALSE(executor->post(Job{"test-late", [&] { ++ran; }, [&](std::string_view why) {
                                    refused_on = std::this_thread::get_id();
                                    reason = why;
                                  }}));
  EXPECT_EQ(refused_on, caller);
  EXPECT_EQ(reason, "the executor has closed");
  gate.open();
  executor->join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(executor->worker_count(), 0u);
}

TEST(JobExecutor, ReleasedByItsOwnLastJobItStopsWithoutWaitingForThatJob) {
  auto executor = std::make_shared<JobExecutor>("test-jobs", 2);
  Finished finished;
  std::weak_ptr<JobExecutor> weak = executor;
  ASSERT_TRUE(executor->post(Job{"test-owner", [held = executor, &finished]() mutable {
                                   held.reset();
                                   finished.add();
                                 },
                                 {}}));
  // If the job still has its reference, its held.reset() drops the last one and destroys the
  // executor on its own worker thread.
  executor.reset();
  ASSERT_TRUE(finished.wait_for(1));
  for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace corvanta
