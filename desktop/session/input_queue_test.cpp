/*
 * Drives InputQueue by itself, without a transport or a writer thread: tests queue records,
 * scrolls and batches, take them out in the writer's place, and compare record kinds, movement and
 * credits. started_queue leaves the start record waiting, so most tests drain it first to begin
 * with an empty queue. drain asks until nothing is left, and that last request is what returns the
 * credit of a finished scroll or batch. Tests set batch credits by hand, since the queue leaves
 * admission to its caller.
 */
#include "desktop/session/input_queue.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "desktop/core/desktop_record.hpp"
#include "desktop/core/input_record.hpp"

namespace corvanta::viewer {
namespace {

namespace rec = desktop::input_record;
namespace ev = desktop::input_event;

Bytes encoded(const desktop::InputRecord& record) { return *desktop::encode_wire_record(record); }

Bytes control_flag(uint8_t value) { return encoded(rec::ByteControl{value}); }
Bytes key_record(uint16_t code) { return encoded(rec::Key{1, code, 1, 0, 0}); }
Bytes pointer_record(float x) { return encoded(rec::Pointer{1, 2, x, 0.5f, 0, 0}); }

// The field is stored big-endian: its four bytes are joined from the highest down and
// reinterpreted as a float.
float f32_at(const Bytes& record, size_t payload_offset) {
  size_t at = desktop::kRecordHeaderSize + payload_offset;
  uint32_t bits = (uint32_t{record[at]} << 24) | (uint32_t{record[at + 1]} << 16) | (uint32_t{record[at + 2]} << 8) |
                  record[at + 3];
  return std::bit_cast<float>(bits);
}
// dx starts at payload byte 13 and takes four bytes, so dy follows at 17.
float scroll_dx(const Bytes& record) { return f32_at(record, 13); }
float scroll_dy(const Bytes& record) { return f32_at(record, 17); }

InputQueue started_queue() {
  InputQueue queue;
  queue.queue_start_record(encoded(rec::Start{1, 2, 1280, 720, 30, 4000, 0x9F, 1}));
  return queue;
}

// What the writer would write, completing each record, until the queue idles.
std::vector<Bytes> drain(InputQueue& queue) {
  std::vector<Bytes> out;
  while (auto record = queue.next_outgoing_record(0)) {
    out.push_back(std::move(*record));
    queue.complete_record();
  }
  return out;
}

// The first byte of a framed record is its kind: 16 start, 18 marker, 21 scroll, 22 key, 23 text,
// 27 the flag from control_flag.
std::vector<uint8_t> kinds(const std::vector<Bytes>& records) {
  std::vector<uint8_t> out;
  for (const Bytes& r : records) out.push_back(r[0]);
  return out;
}

TEST(InputQueue, NothingButControlFlagsBeforeTheStartRecord) {
  InputQueue queue;
  EXPECT_FALSE(queue.queue_control_record({key_record(4)}, false));
  EXPECT_FALSE(queue.replace_pointer_state(pointer_record(0.5f)));
  EXPECT_FALSE(queue.queue_scroll(1, 1, 2, 1, 1, 0.5f, 0.5f));
  EXPECT_FALSE(queue.push_priority_marker());
  EXPECT_TRUE(queue.queue_control_record({control_flag(1)}, true));
  EXPECT_TRUE(queue.queue_start_record(encoded(rec::Start{1, 2, 1280, 720, 30, 4000, 0x9F, 1})));
  // Accepted yet not queued: the expected kinds hold a single 16, behind the flag that was let in
  // early.
  EXPECT_TRUE(queue.queue_start_record(encoded(rec::Start{9, 9, 1280, 720, 30, 4000, 0x9F, 1})));
  EXPECT_EQ(kinds(drain(queue)), (std::vector<uint8_t>{27, 16}));
}

TEST(InputQueue, ScrollCallsJoinTheWaitingEntryUntilSomethingIsQueuedBehindIt) {
  InputQueue queue = started_queue();
  drain(queue);
  EXPECT_TRUE(queue.queue_scroll(1, 1, 2, 3, -1, 0.25f, 0.5f));
  // Joins the first call: 3 + 4 = 7 and -1 - 2 = -3, in one entry with one credit.
  EXPECT_TRUE(queue.queue_scroll(2, 1, 2, 4, -2, 0.5f, 0.5f));
  EXPECT_EQ(queue.credits().class3, 1u);
  EXPECT_TRUE(queue.queue_control_record({control_flag(0)}, false));
  // The flag now stands behind the first scroll, so this one opens a new entry; joining would move
  // its movement ahead of the flag.
  EXPECT_TRUE(queue.queue_scroll(3, 1, 2, 5, 0, 0.5f, 0.5f));
  // Other stream ids never join.
  EXPECT_TRUE(queue.queue_scroll(4, 7, 2, 1, 0, 0.5f, 0.5f));
  EXPECT_FALSE(queue.queue_scroll(5, 7, 2, 1, 0, 1.5f, 0.5f));

  auto written = drain(queue);
  ASSERT_EQ(kinds(written), (std::vector<uint8_t>{21, 27, 21, 21}));
  EXPECT_EQ(scroll_dx(written[0]), 7.0f);
  EXPECT_EQ(scroll_dy(written[0]), -3.0f);
  EXPECT_EQ(scroll_dx(written[2]), 5.0f);
  EXPECT_EQ(queue.credits().class3, 0u);
}

TEST(InputQueue, LargeScrollIsWrittenInChunksAndKeepsItsCreditUntilTheLast) {
  InputQueue queue = started_queue();
  drain(queue);
  ASSERT_TRUE(queue.queue_scroll(1, 1, 2, 150, 0, 0.5f, 0.5f));
  std::vector<float> chunks;
  for (int i = 0; i < 3; ++i) {
    auto record = queue.next_outgoing_record(0);
    ASSERT_TRUE(record);
    chunks.push_back(scroll_dx(*record));
    queue.complete_record();
    // Still taken after the third chunk is completed, because the queue finds the remainder at
    // zero on the following request.
    EXPECT_EQ(queue.credits().class3, 1u);
  }
  EXPECT_EQ(chunks, (std::vector<float>{64, 64, 22}));
  EXPECT_FALSE(queue.next_outgoing_record(0));
  EXPECT_EQ(queue.credits().class3, 0u);

  // Accumulated movement stops at 4096.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.queue_scroll(2, 1, 2, 0, -1000, 0.5f, 0.5f));
  // Five times -1000 would be -5000; the sum is cut to -4096, which leaves as 64 chunks of -64.
  float total = 0;
  for (const Bytes& r : drain(queue)) total += scroll_dy(r);
  EXPECT_EQ(total, -4096.0f);
}

TEST(InputQueue, ControlClassRunsOverAtEightAndWakesItsWaiter) {
  InputQueue queue = started_queue();
  drain(queue);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.queue_control_record({control_flag(1)}, false));
  EXPECT_FALSE(queue.queue_control_record({control_flag(2)}, false));
  // The control records ended any joining, so this scroll needs a credit of its own and finds
  // none.
  EXPECT_FALSE(queue.queue_scroll(1, 1, 2, 1, 1, 0.5f, 0.5f));
  EXPECT_TRUE(queue.credits().class3_waiter);
  EXPECT_FALSE(queue.release_waiters());

  ASSERT_TRUE(queue.next_outgoing_record(0));
  EXPECT_FALSE(queue.release_waiters());  // credit comes back only when the write completes
  queue.complete_record();
  EXPECT_TRUE(queue.release_waiters());
  EXPECT_FALSE(queue.credits().class3_waiter);
}

TEST(InputQueue, NewestPointerGetsATurnAfterAtMostEightOtherRecords) {
  InputQueue queue = started_queue();
  drain(queue);
  // Eight entries of two records fill the control class but give sixteen records, enough to show
  // the pointer cutting in halfway.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.queue_control_record({key_record(1), key_record(2)}, false));
  ASSERT_TRUE(queue.replace_pointer_state(pointer_record(0.1f)));
  ASSERT_TRUE(queue.replace_pointer_state(pointer_record(0.2f)));

  auto next = [&] {
    auto record = queue.next_outgoing_record(0);
    queue.complete_record();
    return record;
  };
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, pointer_record(0.2f));
  // These use up the pointer budget of eight, so 0.3 goes out before the remaining eight key
  // records.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(next()->at(0), 22);
  ASSERT_TRUE(queue.replace_pointer_state(pointer_record(0.3f)));
  EXPECT_EQ(*next(), pointer_record(0.3f));
  EXPECT_EQ(kinds(drain(queue)), std::vector<uint8_t>(8, 22));
}

TEST(InputQueue, BatchesAreEncodedLateAndKeepTheirCreditUntilExhausted) {
  InputQueue queue = started_queue();
  drain(queue);
  queue.credits().class1 = 1;
  desktop::InputBatch batch{{ev::Key{1, 0, 4, 0, 10}, ev::Text{"hi"}, ev::Key{0, 0, 4, 0, 11}}};
  ASSERT_TRUE(queue.queue_input_batch(kInputCredit, std::move(batch), 1, 2, std::nullopt));
  auto written = drain(queue);
  EXPECT_EQ(kinds(written), (std::vector<uint8_t>{22, 23, 22}));
  EXPECT_EQ(queue.credits().class1, 0u);

  // A batch whose event cannot be encoded loses only that event.
  queue.credits().class1 = 1;
  // The key with 99 as its fourth value fails to encode and is skipped; the loop goes on to the
  // second key, and the batch's credit returns as usual.
  ASSERT_TRUE(queue.queue_input_batch(kInputCredit, {{ev::Key{1, 0, 4, 99, 12}, ev::Key{1, 0, 5, 0, 13}}}, 1, 2,
                                      std::nullopt));
  EXPECT_EQ(kinds(drain(queue)), (std::vector<uint8_t>{22}));
  EXPECT_EQ(queue.credits().class1, 0u);
}

TEST(InputQueue, ScrollOfAnAdmittedBatchJoinsTheScrollEntryAndReturnsTheBatchCredit) {
  InputQueue queue = started_queue();
  drain(queue);
  queue.credits().class1 = 2;
  ASSERT_TRUE(queue.queue_scroll(1, 1, 2, 2, 0, 0.5f, 0.5f));
  // 2 + 3 = 5 goes into the waiting entry, the batch itself is not queued, and one of the two
  // class 1 credits comes back at once.
  ASSERT_TRUE(queue.queue_input_batch(kInputCredit, {}, 1, 2, make_scroll_state(2, 1, 2, 3, 0, 0.5f, 0.5f)));
  EXPECT_EQ(queue.credits().class1, 1u);
  auto written = drain(queue);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(scroll_dx(written[0]), 5.0f);
}

TEST(InputQueue, ClearingHeldInputKeepsControlMarkersAndTheReleaseBatch) {
  InputQueue queue = started_queue();
  drain(queue);
  ASSERT_TRUE(queue.queue_control_record({key_record(7)}, false));
  ASSERT_TRUE(queue.queue_control_record({control_flag(1)}, false));
  ASSERT_TRUE(queue.push_priority_marker());
  ASSERT_TRUE(queue.queue_scroll(1, 1, 2, 10, 0, 0.5f, 0.5f));
  queue.credits().class1 = 1;
  ASSERT_TRUE(queue.queue_input_batch(kInputCredit, {{ev::Key{1, 0, 9, 0, 1}}}, 1, 2, std::nullopt));
  queue.credits().class2_in_flight = true;
  ASSERT_TRUE(queue.queue_input_batch(kReleaseCredit, {{ev::Key{0, 0, 7, 0, 2}}}, 1, 2, std::nullopt));
  ASSERT_TRUE(queue.replace_pointer_state(pointer_record(0.5f)));

  // The key record, the scroll, the input batch and the pointer are dropped, though the key record
  // was queued in the control class. Class 3 falls from three credits to one.
  queue.clear_held_input();
  EXPECT_EQ(queue.credits().class1, 0u);
  EXPECT_EQ(queue.credits().class3, 1u);  // the kept control record's
  EXPECT_EQ(kinds(drain(queue)), (std::vector<uint8_t>{27, 18, 22}));
  EXPECT_FALSE(queue.credits().class2_in_flight);
  EXPECT_EQ(queue.credits().class3, 0u);
}

TEST(InputQueue, ClearingHeldInputDropsTheRecordsBeingHandedOutUnlessTheyAreTheRelease) {
  InputQueue queue = started_queue();
  drain(queue);
  ASSERT_TRUE(queue.queue_control_record({key_record(1), key_record(2), key_record(3)}, false));
  ASSERT_TRUE(queue.next_outgoing_record(0));
  // This was not the group's last record, so completing it returns no credit; clear_held_input
  // does that when it drops the other two.
  queue.complete_record();
  queue.clear_held_input();
  EXPECT_TRUE(drain(queue).empty());
  EXPECT_EQ(queue.credits().class3, 0u);

  queue.credits().class2_in_flight = true;
  ASSERT_TRUE(queue.queue_input_batch(kReleaseCredit, {{ev::Key{0, 0, 7, 0, 1}, ev::Key{0, 0, 8, 0, 2}}}, 1, 2,
                                      std::nullopt));
  ASSERT_TRUE(queue.next_outgoing_record(0));
  queue.complete_record();
  // The release batch still sits in pending_ with its second key unread, so clearing leaves it and
  // that key goes out.
  queue.clear_held_input();
  EXPECT_EQ(kinds(drain(queue)), (std::vector<uint8_t>{22}));
  EXPECT_FALSE(queue.credits().class2_in_flight);
}

TEST(InputQueue, ClosingIsFinal) {
  InputQueue queue = started_queue();
  ASSERT_TRUE(queue.queue_control_record({control_flag(1)}, false));
  queue.credits().class3_waiter = true;
  queue.close();
  EXPECT_FALSE(queue.queue_start_record(control_flag(1)));
  EXPECT_FALSE(queue.queue_control_record({control_flag(1)}, true));
  EXPECT_FALSE(queue.next_outgoing_record(0));
  EXPECT_FALSE(queue.release_waiters());
  queue.credits().class1 = 1;
  // Even a refused batch gives back the credit its caller took, or the count would stay raised.
  EXPECT_FALSE(queue.queue_input_batch(kInputCredit, {}, 1, 2, std::nullopt));
  EXPECT_EQ(queue.credits().class1, 0u);
}

TEST(InputQueueDeathTest, AskingForARecordBeforeCompletingTheLastAborts) {
  InputQueue queue = started_queue();
  // Taking the start record, the only one in its group, sets in_flight_. EXPECT_DEATH runs the
  // second request in a child process and matches the text against its stderr.
  ASSERT_TRUE(queue.next_outgoing_record(0));
  EXPECT_DEATH(queue.next_outgoing_record(0), "next before completed");
}

}  // namespace
}  // namespace corvanta::viewer
