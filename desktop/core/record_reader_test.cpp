/*
 * Drives the record reader over a `StreamPair`, with the daemon's side scripted as raw bytes. Most
 * tests set `granted` directly instead of going through the handshake, then compare records or
 * errors with literal values. Several read once more after a failure, to show that the stored
 * error comes back unchanged.
 */
#include "desktop/core/record_reader.hpp"

#include <gtest/gtest.h>

#include "desktop/core/handshake.hpp"
#include "desktop/core/testing/stream_pair.hpp"

namespace corvanta::desktop {
namespace {

using testing::header;
using testing::StreamPair;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The handshake lines and two records are sent together, so bytes received beyond the "ok" line
// must stay available to the record reader. If the handshake dropped them, the first read would
// miss record 6.
TEST(DesktopRecordReader, RecordBytesArrivingWithTheGrantAreTheFirstRecord) {
  StreamPair pair;
  pair.daemon_sends("{\"kind\":\"hello\",\"protocol_version\":5}\n{\"kind\":\"ok\"}\n" + header(6, 5) +
                    std::string("\0\0\0\1\2", 5) + header(17, 0));
  ASSERT_TRUE(desktop_hello(*pair.connection, desktop_open_request("p", "x")).has_value());
  EXPECT_EQ(read_desktop_record(*pair.connection), (DesktopRecord{6, {0, 0, 0, 1, 2}}));
  EXPECT_EQ(read_desktop_record(*pair.connection), (DesktopRecord{17, {}}));
}

// Kinds 0, 31, 200 and 255 check that the function gives a limit of 4096 there too, rather than
// none or zero.
TEST(DesktopRecordReader, SizeLimitsFollowTheKind) {
  const std::pair<uint8_t, uint32_t> limits[] = {
      {1, 16384}, {2, 4096}, {3, 4194304}, {4, 256},   {6, 256},   {7, 256},     {8, 16384},  {9, 16384},
      {10, 4194304}, {11, 269}, {12, 4194304}, {13, 277}, {14, 4194304}, {15, 4096}, {16, 256}, {23, 1024},
      {26, 32768}, {30, 256}, {0, 4096},   {31, 4096}, {200, 4096}, {255, 4096},
  };
  for (auto [kind, limit] : limits) EXPECT_EQ(record_size_limit(kind), limit) << int(kind);
}

// The large payload passes kReadBlock, so it exercises reads straight into the destination. The
// last part, once under 65536 bytes, goes through the buffer and may bring in the start of record
// 11, which must then still be read correctly.
TEST(DesktopRecordReader, PayloadAtTheLimitIsReadWhole) {
  StreamPair pair;
  pair.connection->granted = true;
  std::string payload(4194304, '\0');
  // The multiplier gives 256 different bytes in a row before repeating, so a lost or doubled byte
  // shows up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  pair.daemon_sends(header(3, 4194304) + payload + header(11, 269) + std::string(269, 'b'));
  auto big = read_desktop_record(*pair.connection);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->kind, 3);
  EXPECT_TRUE(big->payload == bytes_of(payload));
  auto small = read_desktop_record(*pair.connection);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->payload.size(), 269u);
}

// Each length is one above its kind's limit, the smallest value that must be refused.
TEST(DesktopRecordReader, OversizedHeaderStopsTheStreamBeforeItsPayload) {
  const std::tuple<uint8_t, uint32_t, uint32_t> cases[] = {
      {3, 4194305, 4194304}, {11, 270, 269}, {13, 278, 277}, {6, 257, 256}, {0, 4097, 4096}, {200, 4097, 4096}};
  for (auto [kind, length, limit] : cases) {
    SCOPED_TRACE(int(kind));
    StreamPair pair;
    pair.connection->granted = true;
    // Only the header is sent, so the first read has to fail on the length alone, without waiting
    // for a payload.
    pair.daemon_sends(header(kind, length));
    pair.wait_for_writer();
    RecordReadError expected = record_error::Oversized{kind, length, limit};
    EXPECT_EQ(read_desktop_record(*pair.connection), std::unexpected(expected));
    // These seven bytes arrive after the failure. Finding all seven unread below shows that the
    // second call returned the stored error.
    pair.daemon_sends("payload");
    EXPECT_EQ(read_desktop_record(*pair.connection), std::unexpected(expected));
    EXPECT_EQ(pair.unread_in_socket(), 7u);  // the sticky error never touched the socket
  }
}

TEST(DesktopRecordReader, EndOfStreamTellsWhetherARecordWasCut) {
  // The first script holds one whole record, so the end is met by the next header read with
  // nothing filled. The second gives 3 of the 5 header bytes, the third 2 of 4 payload bytes; both
  // count as cut.
  const std::pair<std::string, bool> cases[] = {
      {header(9, 2) + "ab", false},
      {header(9, 2).substr(0, 3), true},
      {header(9, 4) + "ab", true},
  };
  for (const auto& [script, mid_record] : cases) {
    StreamPair pair;
    pair.connection->granted = true;
    pair.daemon_sends(script);
    pair.daemon_closes();
    auto first = read_desktop_record(*pair.connection);
    if (!mid_record) {
      ASSERT_TRUE(first.has_value());
      // The whole record is read first; this second read is the one that meets the end.
      first = read_desktop_record(*pair.connection);
    }
    RecordReadError expected = record_error::Eof{mid_record};
    EXPECT_EQ(first, std::unexpected(expected));
    EXPECT_EQ(read_desktop_record(*pair.connection), std::unexpected(expected));
  }
}

// Both records are sent in one piece, and the first read may buffer the second along with it.
// Cancelling is noticed only when the socket is read, so the buffered record is still delivered
// and the third read is the first to fail.
TEST(DesktopRecordReader, CancelledReadsFailAndStayFailed) {
  StreamPair pair;
  pair.connection->granted = true;
  pair.daemon_sends(header(9, 1) + "a" + header(9, 1) + "b");
  EXPECT_TRUE(read_desktop_record(*pair.connection).has_value());  // buffered bytes need no socket
  pair.socket().cancel();
  EXPECT_TRUE(read_desktop_record(*pair.connection).has_value());
  RecordReadError cancelled = record_error::Io{"connection cancelled"};
  EXPECT_EQ(read_desktop_record(*pair.connection), std::unexpected(cancelled));
  EXPECT_EQ(read_desktop_record(*pair.connection), std::unexpected(cancelled));
}

// The refused read consumes nothing: the same header is still there after the grant and yields
// record 18.
TEST(DesktopRecordReader, ReadsBeforeTheGrantAreRefusedWithoutSticking) {
  StreamPair pair;
  pair.daemon_sends(header(18, 0));
  EXPECT_EQ(read_desktop_record(*pair.connection), std::unexpected(RecordReadError{record_error::NotGranted{}}));
  EXPECT_FALSE(pair.connection->record_error.has_value());
  pair.connection->granted = true;
  EXPECT_EQ(read_desktop_record(*pair.connection), (DesktopRecord{18, {}}));
}

TEST(DesktopRecordReader, ErrorLinesNameTheRoleAndTheCause) {
  EXPECT_EQ(record_read_error_line("video", record_error::Eof{false}), "desktop: video stream ended (mid_record=false)");
  EXPECT_EQ(record_read_error_line("audio", record_error::Oversized{9, 16385, 16384}),
            "desktop: audio record too large: kind=9 len=16385 max=16384");
  EXPECT_EQ(record_read_error_line("video", record_error::Io{"connection cancelled"}),
            "desktop: video stream failed: connection cancelled");
  // A read before the grant produces no line at all, not an empty one.
  EXPECT_EQ(record_read_error_line("video", record_error::NotGranted{}), std::nullopt);
}

// The kind takes one byte and the length four, most significant first: kind 27 with one payload
// byte starts 0x1B, 0, 0, 0, 1. An empty payload still gives the full five header bytes.
TEST(DesktopRecordReader, FramingPutsKindAndLengthFirst) {
  EXPECT_EQ(frame_record(27, Bytes{1}), (Bytes{0x1B, 0, 0, 0, 1, 1}));
  EXPECT_EQ(frame_record(17, Bytes{}), (Bytes{17, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace corvanta::desktop
