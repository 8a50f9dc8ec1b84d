#include "desktop/core/socket_handle.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <future>
#include <string>

#include "desktop/core/record_reader.hpp"
#include "desktop/core/testing/stream_pair.hpp"

namespace corvanta::desktop {
namespace {

TEST(DesktopSocket, ShutdownEndsABlockedReadAsCancelled) {
  testing::StreamPair pair;
  pair.connection->granted = true;
  auto reader = std::async(std::launch::async, [&] { return read_desktop_record(*pair.connection); });
  // Give the reader time to block; if it has not yet, it meets the flag instead.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  shutdown_desktop_socket(pair.socket());
  EXPECT_EQ(reader.get(), std::unexpected(RecordReadError{record_error::Io{"connection cancelled"}}));

  uint8_t byte = 1;
  auto written = write_all_cancellable(pair.socket(), std::span(&byte, 1));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "connection cancelled");
}

TEST(DesktopSocket, WritesReachThePeerWhole) {
  testing::StreamPair pair;
  std::vector<uint8_t> bytes(300000, 'z');  // more than one socket buffer
  auto drained = std::async(std::launch::async, [&] {
    size_t total = 0;
    while (total < bytes.size()) {
      std::string part = pair.daemon_reads();
      if (part.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      total += part.size();
    }
    return total;
  });
  EXPECT_TRUE(write_all_cancellable(pair.socket(), bytes).has_value());
  EXPECT_EQ(drained.get(), bytes.size());
}

// What /proc says about one of this process's threads: its state letter and
// how often it gave up the processor to wait.
struct ThreadSample {
  char state = '?';
  long waits = -1;
};

ThreadSample sample_thread(pid_t tid) {
  ThreadSample sample;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) std::istringstream(line.substr(6)) >> sample.state;
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sample.waits = std::stol(line.substr(24));
  }
  return sample;
}

// The transport's reader waits on the same socket its writer writes to: it
// must sleep on while the daemon takes record after record.
TEST(DesktopSocket, ABlockedReadSleepsWhileThePeerTakesWhatThisEndWrote) {
  testing::StreamPair pair;
  timeval forever{};
  ASSERT_EQ(::setsockopt(pair.socket().fd(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever), 0);
  std::atomic<pid_t> reader_tid{0};
  auto reader = std::async(std::launch::async, [&] {
    reader_tid = ::gettid();
    std::vector<uint8_t> into(16);
    auto n = pair.socket().read_some(into);
    return n ? std::string(into.begin(), into.begin() + static_cast<ptrdiff_t>(*n)) : n.error().text();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((reader_tid == 0 || sample_thread(reader_tid).state != 'S') && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const ThreadSample before = sample_thread(reader_tid);
  ASSERT_EQ(before.state, 'S');

  constexpr int kRecords = 100;
  const std::vector<uint8_t> record(24, 'r');
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(write_all_cancellable(pair.socket(), record).has_value());
    size_t taken = 0;
    while (taken < record.size() && std::chrono::steady_clock::now() < deadline) taken += pair.daemon_reads().size();
    ASSERT_EQ(taken, record.size());
    // Spaced, so that a reader woken by each take would have run meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const ThreadSample after = sample_thread(reader_tid);
  // Each wake-up is one more wait; a few stray ones (a signal) are allowed.
  EXPECT_LT(after.waits - before.waits, kRecords / 10);

  pair.daemon_sends("bytes");
  EXPECT_EQ(reader.get(), "bytes");
}

TEST(DesktopSocket, AReadWaitsNoLongerThanTheReceiveTimeOut) {
  testing::StreamPair pair;
  timeval limit{.tv_sec = 0, .tv_usec = 20000};
  ASSERT_EQ(::setsockopt(pair.socket().fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  std::vector<uint8_t> into(16);
  auto n = pair.socket().read_some(into);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().code, EAGAIN);
}

}  // namespace
}  // namespace corvanta::desktop
