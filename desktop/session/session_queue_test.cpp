/*
 * Checks the queue from both ends: records are announced and delivered as the reader would do it,
 * then taken with wait_session_event as the pump would. Control changes are observed through
 * snapshots and run_if_current_stream, and blocking is tested with a real second thread. The
 * remaining cases cover the mapping from records to control states, the creation limits and the
 * pairing token, which is read from temporary files to make its digits predictable.
 */
#include "desktop/session/session_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/session/testing/daemon_records.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;
using testing::description_record;
using testing::generation_change_record;
using testing::session_end_record;

// The instance the queues are created with in most tests; kInstance + 1 stands for a different
// transport, whose calls must be ignored.
constexpr uint64_t kInstance = 9;

// A record that record_control_state does not treat as control, so delivering it leaves the
// identity alone. The fill byte makes payloads distinguishable.
DesktopRecord frame(uint8_t fill, size_t size = 10) { return DesktopRecord{3, Bytes(size, fill)}; }

// Gives nothing both for a missing event and for one that is not a Status, so comparing with a
// code checks presence, type and value together.
std::optional<uint8_t> status_of(const std::optional<SessionEvent>& event) {
  if (!event) return std::nullopt;
  if (auto* status = std::get_if<session_event::Status>(&*event)) return status->code;
  return std::nullopt;
}

TEST(SessionQueue, LimitsMustLeaveRoomForARecord) {
  EXPECT_FALSE(SessionQueue::create(0, 16384, 1));
  EXPECT_FALSE(SessionQueue::create(1, 0, 1));
  EXPECT_FALSE(SessionQueue::create(1, 16383, 1));
  EXPECT_TRUE(SessionQueue::create(1, 16384, 1));
}

TEST(SessionQueue, ControlKindOfEachRecord) {
  struct Case {
    const char* name;
    DesktopRecord record;
    std::optional<ControlState> state;
  };
  // The two rows with reason 12 differ only in the detail, which decides whether the refusal ends
  // the session. The last row's payload is too short to decode, so the state carries the record's
  // kind, 7, as its code.
  const Case cases[] = {
      {"video frame", frame(1), std::nullopt},
      {"granting description", description_record(0x1C, 1), std::nullopt},
      {"description without input", description_record(0x18, 1), ControlState{.kind = 1, .code = 0}},
      {"input without a display", description_record(0x04, 1, false), ControlState{.kind = 1, .code = 1}},
      {"generation change", generation_change_record(5, 2), ControlState{.kind = 0, .generation = 5, .code = 2}},
      {"session end", session_end_record(2, 0, 0x0304), ControlState{.kind = 2, .reason = 2, .detail = 0x0304}},
      {"input refused", session_end_record(12, 0, 0x0100), std::nullopt},
      {"input refused at the end", session_end_record(12, 0, 0x0600), ControlState{.kind = 2, .reason = 12,
                                                                                   .detail = 0x0600}},
      {"short session end", DesktopRecord{7, {0, 1}}, ControlState{.kind = 3, .code = 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(record_control_state(c.record), c.state) << c.name;
}

// Follows the announce-then-deliver order. The generation change raises the count to 1; the
// granting description changes nothing, so its record is queued without an identity.
TEST(SessionQueue, ControlRecordsCarryTheIdentityTheyChangedTheStreamTo) {
  auto queue = SessionQueue::create(64, 16384, kInstance);
  DesktopRecord change = generation_change_record(5);
  queue->on_video_record(change, kInstance);
  EXPECT_EQ(queue->deliver_record(change, kInstance), DeliverResult::Taken);
  DesktopRecord granting = description_record(0x1C, 5);
  queue->on_video_record(granting, kInstance);
  EXPECT_EQ(queue->deliver_record(granting, kInstance), DeliverResult::Taken);

  ControlSnapshot snapshot = queue->control_state_snapshot();
  EXPECT_EQ(snapshot.state.kind, 0);
  EXPECT_EQ(snapshot.identity.change_count, 1u);
  EXPECT_FALSE(snapshot.revoked);
  auto first = queue->wait_session_event(0ns);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<session_event::Record>(*first).identity, snapshot.identity);
  EXPECT_FALSE(std::get<session_event::Record>(*queue->wait_session_event(0ns)).identity);

  auto [ran, value] = queue->run_if_current_stream(snapshot.identity, [] { return 42; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(value, 42);
  // The session end raises the count to 2 and revokes the stream, so the identity from the earlier
  // snapshot must not run anything more.
  queue->on_video_record(session_end_record(2, 0, 0), kInstance);
  bool ran_late = false;
  EXPECT_FALSE(queue->run_if_current_stream(snapshot.identity, [&] { ran_late = true; }).first);
  EXPECT_FALSE(ran_late);
  EXPECT_TRUE(queue->control_state_snapshot().revoked);
}

// Neither change is delivered in between, so the second finds the first one's identity still
// parked. That collision sets kind 4, a third change, which revokes the stream.
TEST(SessionQueue, TwoControlRecordsSeenBeforeDeliveryRevokeTheStream) {
  auto queue = SessionQueue::create(64, 16384, kInstance);
  queue->on_video_record(generation_change_record(5), kInstance);
  queue->on_video_record(generation_change_record(6), kInstance);
  ControlSnapshot snapshot = queue->control_state_snapshot();
  EXPECT_EQ(snapshot.state.kind, 4);
  EXPECT_TRUE(snapshot.revoked);
  // Records of another transport change nothing.
  queue->on_video_record(generation_change_record(7), kInstance + 1);
  EXPECT_EQ(queue->deliver_record(frame(1), kInstance + 1), DeliverResult::Taken);
  EXPECT_EQ(queue->control_state_snapshot().identity, snapshot.identity);
  EXPECT_FALSE(queue->wait_session_event(0ns));
}

// The limit itself still fits: 16384 bytes are taken and 16385 refused. Only an oversized control
// record closes the queue; an oversized frame is dropped and delivery goes on.
TEST(SessionQueue, RecordsLargerThanTheQueueAreDroppedOrEndIt) {
  auto queue = SessionQueue::create(64, 16384, kInstance);
  EXPECT_EQ(queue->deliver_record(frame(1, 16385), kInstance), DeliverResult::TooLarge);
  EXPECT_EQ(queue->deliver_record(frame(1, 16384), kInstance), DeliverResult::Taken);
  DesktopRecord huge_description{1, Bytes(16385, 0)};
  EXPECT_EQ(queue->deliver_record(huge_description, kInstance), DeliverResult::SinkClosed);
  EXPECT_EQ(queue->control_state_snapshot().state.kind, 4);
  EXPECT_EQ(queue->deliver_record(frame(2), kInstance), DeliverResult::SinkClosed);
  // What was queued before the close is still taken.
  EXPECT_TRUE(queue->wait_session_event(0ns));
  // The long timeout does not slow the test, because an empty closed queue answers without
  // waiting.
  EXPECT_FALSE(queue->wait_session_event(1s));
}

TEST(SessionQueue, FullQueueHoldsTheReaderUntilThePumpTakesAnEventOrItCloses) {
  auto queue = SessionQueue::create(64, 16384, kInstance);
  // 64 records of 10 bytes hold only 640 bytes, so it is the record limit that fills the queue,
  // not the byte limit.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(queue->deliver_record(frame(static_cast<uint8_t>(i)), kInstance), DeliverResult::Taken);
  }
  queue->post_session_event(session_event::Status{12});  // statuses do not count

  std::atomic<int> answers{-1};
  std::thread reader([&] { answers = static_cast<int>(queue->deliver_record(frame(200), kInstance)); });
  // Gives the reader time to reach the wait. If it starts late, the next check still holds, so a
  // slow machine cannot make the test fail here.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers, -1);
  // Takes the oldest event, a record, and so frees the one slot the reader needs. The status
  // posted last stays queued.
  EXPECT_TRUE(queue->wait_session_event(0ns));
  reader.join();
  EXPECT_EQ(answers, 0);

  // The reader's record brought the count back from 63 to 64, so this delivery finds the queue
  // full again.
  std::thread blocked([&] { answers = static_cast<int>(queue->deliver_record(frame(201), kInstance)); });
  std::this_thread::sleep_for(50ms);
  // The answer is the same whether the close comes before or during the wait, since deliver_record
  // tests closed_ on both sides of it.
  queue->sink_closed();
  blocked.join();
  EXPECT_EQ(answers, 2);
}

// Three distinct events remain of the six calls, in the order they were first posted: the repeats
// are dropped and the notice of another instance is ignored.
TEST(SessionQueue, EqualEventsAreQueuedOnce) {
  auto queue = SessionQueue::create(64, 16384, kInstance);
  queue->post_session_event(session_event::Status{12});
  queue->post_session_event(session_event::Status{12});
  queue->input_ready(kInstance);
  queue->input_ready(kInstance);
  queue->input_ready(kInstance + 1);
  queue->post_session_event(session_event::Status{14});
  EXPECT_EQ(status_of(queue->wait_session_event(0ns)), 12);
  EXPECT_TRUE(std::holds_alternative<session_event::Notice>(*queue->wait_session_event(0ns)));
  EXPECT_EQ(status_of(queue->wait_session_event(0ns)), 14);
  EXPECT_FALSE(queue->wait_session_event(0ns));
  // Duplicates are sought only among events still queued, so a status that was already taken can
  // be posted again.
  queue->post_session_event(session_event::Status{12});
  EXPECT_EQ(status_of(queue->wait_session_event(0ns)), 12);
}

TEST(PairingToken, SixteenBytesAsTwoLittleEndianHalves) {
  corvanta::testing::TempDir dir;
  std::string bytes;
  // Yields the bytes 01 to 0f followed by ab. Distinct values show the order within each half, and
  // the high last byte would expose sign extension.
  for (int i = 0; i < 16; ++i) bytes += static_cast<char>(i == 15 ? 0xAB : i + 1);
  // The extra text must not affect the token, since reading stops after 16 bytes.
  corvanta::testing::write_file(dir / "random", bytes + "more");
  auto token = make_pairing_token((dir / "random").c_str());
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "0807060504030201ab0f0e0d0c0b0a09");

  // With 15 bytes the source ends one short, which must fail rather than give a partial token.
  corvanta::testing::write_file(dir / "short", bytes.substr(0, 15));
  EXPECT_FALSE(make_pairing_token((dir / "short").c_str()));
  auto missing = make_pairing_token((dir / "missing").c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);

  auto real = make_pairing_token();
  ASSERT_TRUE(real);
  EXPECT_EQ(real->size(), 32u);
  EXPECT_EQ(real->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::viewer
