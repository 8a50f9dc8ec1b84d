#include "desktop/core/socket_handle.hpp"

#include <gtest/gtest.h>

#include <future>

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

}  // namespace
}  // namespace corvanta::desktop
