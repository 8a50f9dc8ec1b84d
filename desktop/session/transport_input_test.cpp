/*
 * Tests input admission and queueing without running transport threads. Stream sets up a started
 * transport and its description by hand, and its drain() stands in for the writer by taking what
 * is queued, which also returns credits. SleepingWriter adds a socket pair and claims a live
 * writer, which shows what the submitting thread sends itself and what it leaves behind. The tests
 * check which events are accepted, the order and number of records written, and that credits come
 * back.
 */
#include "desktop/session/transport_input.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "core/base/testing/log_capture.hpp"
#include "desktop/core/input_record.hpp"
#include "desktop/session/testing/input_transport.hpp"

namespace corvanta::viewer {
namespace {

namespace ev = desktop::input_event;

// Takes every record and counts only input_ready(), the call that tells a waiting capture it may
// ask again.
class CountingSink final : public RecordSink {
 public:
  void on_audio_record(const DesktopRecord&, uint64_t) override {}
  void on_video_record(const DesktopRecord&, uint64_t) override {}
  DeliverResult deliver_record(DesktopRecord, uint64_t) override { return DeliverResult::Taken; }
  void input_ready(uint64_t) override { ++ready; }
  void sink_closed() override {}
  std::atomic<int> ready{0};
};

constexpr uint8_t kStartFlags = 0x83;
constexpr uint8_t kViewOnly = 0x04;
// With these two bits granted the tests expect gesture kinds 1 and 3 to be queued and kind 2 to be
// refused.
constexpr uint32_t kAllGestures = (1u << 16) | (1u << 24);

// A transport without threads: the test plays the reader (the stream
// description) and the writer (draining the queue).
struct Stream {
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  TransportHandle transport = std::make_shared<TransportShared>(
      "peer", "token", sink, nullptr, [] { return uint64_t{0}; }, [](uint8_t) {}, 7);

  explicit Stream(uint8_t start_flags = kStartFlags, uint8_t description_flags = 0x1C) {
    // The start record carries stream ids 3 and 4, which encoded() and the expected pointer record
    // repeat. It stays queued, so tests that compare written records drain first.
    EXPECT_TRUE(send_start_record(transport, 3, 4, 1280, 720, 30, 4000, start_flags, 1));
    TransportLock lock(*transport);
    desktop::daemon_record::StreamDescription description;
    description.flags = description_flags;
    description.displays.push_back(desktop::DisplayEntry{.id = 3, .width = 1280, .height = 720});
    description.input_capabilities = desktop::InputCapabilities{.bits = {true, true, true, false}};
    lock->description = description;
    lock->gesture_grants = kAllGestures;
  }

  std::vector<Bytes> drain() { return testing::take_written_records(transport); }
  std::vector<uint8_t> drained_kinds() {
    std::vector<uint8_t> out;
    for (const Bytes& r : drain()) out.push_back(r[0]);
    return out;
  }
  Admission admission(uint8_t request) { return input_admission(transport, request).verdict; }
  InputCredits credits() {
    TransportLock lock(*transport);
    return lock->queue.credits();
  }
};

// The leading 0 makes this a key release; the press in the cases below has 1 there and is refused
// as a release batch.
desktop::InputBatch release_of(uint16_t key) { return desktop::InputBatch{{ev::Key{0, 0, key, 0, 1}}}; }

// Walks through an overrun: eight credits use up the class, and the ninth request waits and pauses
// it. The eight batches can still be submitted, because their credits were taken before the pause.
TEST(TransportInput, NinthInputBatchWaitsAndPausesInputUntilAReleaseBatchCompletes) {
  Stream s;
  s.drain();
  std::vector<AdmissionVerdict> admitted;
  for (int i = 0; i < 8; ++i) {
    admitted.push_back(input_admission(s.transport, 0));
    ASSERT_EQ(admitted.back().verdict, Admission::Input);
  }
  EXPECT_EQ(admitted[0].id1, 3u);
  EXPECT_EQ(s.admission(0), Admission::Wait);
  EXPECT_TRUE(s.credits().class1_paused);
  EXPECT_TRUE(s.credits().class1_waiter);

  // Batches written meanwhile return their credit, but input stays paused.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(submit_admitted_batch(s.transport, admitted[i], {}, std::nullopt));
  s.drain();
  EXPECT_EQ(s.credits().class1, 0u);
  // The count is back at 0, yet the answer is still Wait: the pause alone holds input back.
  EXPECT_EQ(s.admission(0), Admission::Wait);

  AdmissionVerdict release = input_admission(s.transport, 1);
  ASSERT_EQ(release.verdict, Admission::Release);
  // A second request while the first is in flight only records a waiter, which the drain below
  // turns into one input_ready() call.
  EXPECT_EQ(s.admission(1), Admission::Wait);
  ASSERT_TRUE(submit_admitted_batch(s.transport, release, release_of(4), std::nullopt));
  int ready_before = s.sink->ready;
  // The writer's completion frees the release class: its waiter is told once.
  EXPECT_EQ(s.drained_kinds(), (std::vector<uint8_t>{22}));
  EXPECT_EQ(s.sink->ready, ready_before + 1);
  EXPECT_FALSE(s.credits().class2_waiter);
  EXPECT_EQ(s.admission(1), Admission::Release);
}

TEST(TransportInput, BatchAdmittedBeforeFocusWasLostIsDroppedAndItsCreditReturned) {
  Stream s;
  s.drain();
  AdmissionVerdict verdict = input_admission(s.transport, 0);
  ASSERT_EQ(verdict.verdict, Admission::Input);
  set_input_focus(s.transport, 0);
  // The key was fine when admitted. Losing focus since then makes the verdict void, and the count
  // falls from 1 back to 0 without anything being written.
  EXPECT_FALSE(submit_admitted_batch(s.transport, verdict, {{ev::Key{1, 0, 4, 0, 1}}}, std::nullopt));
  EXPECT_EQ(s.credits().class1, 0u);
  EXPECT_TRUE(s.drain().empty());
  EXPECT_EQ(s.admission(0), Admission::Refused);  // not focused
  set_input_focus(s.transport, 1);
  EXPECT_EQ(s.admission(0), Admission::Input);
}

TEST(TransportInput, AdmittedBatchesAreCheckedAgainstTheirClass) {
  Stream s;
  s.drain();
  // One admission and its submission. `queued` is the expected answer, and a refused case must
  // leave the credits as empty as a queued one.
  struct Case {
    const char* name;
    uint8_t request;
    desktop::InputBatch batch;
    std::optional<ViewerInputEvent> scroll;
    bool queued;
  };
  std::vector<Case> cases;
  cases.push_back({"keys", 0, {{ev::Key{1, 0, 4, 0, 1}}}, std::nullopt, true});
  // A scroll travels beside an empty batch and uses that batch's credit.
  cases.push_back({"scroll update", 0, {}, ev::Scroll{2, 1, 3, 0, 0.5f, 0.5f}, true});
  cases.push_back({"scroll begin", 0, {}, ev::Scroll{1, 1, 3, 0, 0.5f, 0.5f}, false});
  cases.push_back({"scroll off the picture", 0, {}, ev::Scroll{2, 1, 3, 0, 1.5f, 0.5f}, false});
  cases.push_back({"gesture of kind 2", 0, {{ev::Gesture{2, 1, 1, 1.0f, 0, 0.5f, 0.5f}}}, std::nullopt, false});
  cases.push_back({"zoom gesture", 0, {{ev::Gesture{1, 1, 1, 1.0f, 0, 0.5f, 0.5f}}}, std::nullopt, true});
  cases.push_back({"release of a key", 1, release_of(4), std::nullopt, true});
  cases.push_back({"key press as release", 1, {{ev::Key{1, 0, 4, 0, 1}}}, std::nullopt, false});
  cases.push_back({"release with scroll", 1, {}, ev::Scroll{2, 1, 3, 0, 0.5f, 0.5f}, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionVerdict verdict = input_admission(s.transport, c.request);
    // Wait here would mean an earlier case kept its credit or left class 1 paused, so the cases
    // also check one another.
    ASSERT_NE(verdict.verdict, Admission::Wait);
    EXPECT_EQ(submit_admitted_batch(s.transport, verdict, std::move(c.batch), std::move(c.scroll)), c.queued);
    s.drain();
    InputCredits credits = s.credits();
    EXPECT_EQ(credits.class1, 0u);
    EXPECT_FALSE(credits.class2_in_flight);
    EXPECT_EQ(credits.class3, 0u);
  }
}

TEST(TransportInput, PointerEventsWhileTheWriterIsBusyLeaveTheNewestPosition) {
  Stream s;
  s.drain();
  // Nothing is drained between the three events, so 0.1 and 0.2 are overwritten and one record
  // with 0.3 is left.
  for (float x : {0.1f, 0.2f, 0.3f}) ASSERT_TRUE(submit_input_event(s.transport, ev::Pointer{x, 0.5f, 0, 0}));
  auto written = s.drain();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], *desktop::encode_wire_record(desktop::input_record::Pointer{3, 4, 0.3f, 0.5f, 0, 0}));
}

TEST(TransportInput, EventsTakeTheirRoadsToTheQueue) {
  Stream s;
  s.drain();
  // Seven events are taken and five records come out: the three updates merge into one, and the
  // scroll with phase 8, the button, the text and the gesture give one each.
  EXPECT_TRUE(submit_input_event(s.transport, ev::Scroll{2, 1, 3, 0, 0.5f, 0.5f}));
  EXPECT_TRUE(submit_input_event(s.transport, ev::Scroll{2, 2, 4, 0, 0.5f, 0.5f}));
  EXPECT_TRUE(submit_input_event(s.transport, ev::Scroll{2, 3, 5, 0, 0.5f, 0.5f}));
  EXPECT_TRUE(submit_input_event(s.transport, ev::Scroll{8, 4, 0, 0, 0.5f, 0.5f}));
  EXPECT_TRUE(submit_input_event(s.transport, ev::Button{0, 1, 5, 0.5f, 0.5f}));
  EXPECT_TRUE(submit_input_event(s.transport, ev::Text{"hello"}));
  EXPECT_FALSE(submit_input_event(s.transport, ev::Key{1, 0, 4, 99, 6}));  // cannot be encoded
  EXPECT_FALSE(submit_input_event(s.transport, ev::Gesture{2, 1, 7, 1.0f, 0, 0.5f, 0.5f}));
  EXPECT_FALSE(submit_input_event(s.transport, ev::Gesture{7, 1, 7, 1.0f, 0, 0.5f, 0.5f}));  // not in the stream
  EXPECT_TRUE(submit_input_event(s.transport, ev::Gesture{3, 1, 7, 1.0f, 0, 0.5f, 0.5f}));
  EXPECT_EQ(s.drained_kinds(), (std::vector<uint8_t>{21, 21, 20, 23, 28}));
  EXPECT_EQ(s.credits().class1, 0u);
}

// A stream whose writer sleeps: the transport says it has a writer, none
// runs, and the test holds the daemon's end of the video socket. What the
// queuing thread does not send itself stays for the test to write.
struct SleepingWriter {
  Stream s;
  OwnedFd daemon;

  SleepingWriter() {
    // Takes the start record out first, so the wire later carries only what a test queues.
    s.drain();
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    daemon.reset(fds[1]);
    TransportLock lock(*s.transport);
    lock->video_socket = std::make_shared<SocketHandle>(OwnedFd(fds[0]));
    lock->writer_alive = true;
  }
  int viewer_fd() {
    TransportLock lock(*s.transport, TransportLock::Wake::Quiet);
    return lock->video_socket->fd();
  }
  std::string on_the_wire() {
    std::string out;
    char block[4096];
    // MSG_DONTWAIT makes recv return -1 on an empty socket, which ends the loop; a blocking read
    // would hang the test.
    for (ssize_t n; (n = ::recv(daemon.get(), block, sizeof block, MSG_DONTWAIT)) > 0;) out.append(block, n);
    return out;
  }
  // What the writer would write: the rest of a record begun elsewhere first.
  std::string writer_writes() {
    TransportLock lock(*s.transport);
    std::string out;
    if (lock->unsent) {
      // The exchange empties `unsent`, so a second call cannot write the same rest twice.
      Bytes rest = *std::exchange(lock->unsent, std::nullopt);
      out.append(rest.begin(), rest.end());
      lock->queue.complete_record();
    }
    while (auto record = lock->queue.next_outgoing_record(0)) {
      out.append(record->begin(), record->end());
      // Completing a record is what returns its credit, so it follows each record taken; tests
      // that expect a count of 0 rely on it.
      lock->queue.complete_record();
    }
    return out;
  }
};

// The records of one event of the stream `Stream` describes, as bytes.
std::string encoded(const ViewerInputEvent& event) {
  std::string out;
  const auto records = desktop::encode_input_event(desktop::convert_input_event(event, 3, 4));
  for (const Bytes& record : *records) {
    out.append(record.begin(), record.end());
  }
  return out;
}

// A record is one kind byte, a four-byte length with the highest byte first, then the payload. The
// bytes 22, 0, 0, 0, 3 and three more move `at` ahead by 8. Going through uint8_t keeps bytes
// above 127 from turning into negative numbers. A tail shorter than 5 bytes is ignored.
std::vector<uint8_t> record_kinds(const std::string& bytes) {
  std::vector<uint8_t> kinds;
  for (size_t at = 0; at + 5 <= bytes.size();) {
    kinds.push_back(static_cast<uint8_t>(bytes[at]));
    at += 5 + ((uint32_t(uint8_t(bytes[at + 1])) << 24) | (uint32_t(uint8_t(bytes[at + 2])) << 16) |
               (uint32_t(uint8_t(bytes[at + 3])) << 8) | uint8_t(bytes[at + 4]));
  }
  return kinds;
}

TEST(TransportInput, InputQueuedWhileTheWriterSleepsGoesOutAtOnceBehindWhatWaited) {
  SleepingWriter w;
  // A control flag is the writer's; the key after it takes it along.
  ASSERT_TRUE(queue_control_flag(w.s.transport, 1));
  EXPECT_EQ(w.on_the_wire(), "");
  AdmissionVerdict verdict = input_admission(w.s.transport, 0);
  // The key is sent by this very call, with no writer running. The waiting flag goes first, so the
  // wire shows 27 before 22.
  ASSERT_TRUE(submit_admitted_batch(w.s.transport, verdict, {{ev::Key{1, 0, 4, 0, 1}}}, std::nullopt));
  EXPECT_EQ(record_kinds(w.on_the_wire()), (std::vector<uint8_t>{27, 22}));
  // Motion is the writer's, so a burst of it coalesces; a click takes the
  // newest position along ahead of itself.
  ASSERT_TRUE(submit_input_event(w.s.transport, ev::Pointer{0.25f, 0.5f, 0, 0}));
  EXPECT_EQ(w.on_the_wire(), "");
  ASSERT_TRUE(submit_input_event(w.s.transport, ev::Button{0, 1, 2, 0.25f, 0.5f}));
  EXPECT_EQ(record_kinds(w.on_the_wire()), (std::vector<uint8_t>{19, 20}));
  ASSERT_TRUE(submit_release_batch(w.s.transport, release_of(4)));
  EXPECT_EQ(record_kinds(w.on_the_wire()), (std::vector<uint8_t>{22}));
  // Nothing is left for the writer, and every credit is back.
  EXPECT_EQ(w.writer_writes(), "");
  EXPECT_EQ(w.s.credits().class1, 0u);
  EXPECT_EQ(w.s.credits().class3, 0u);
  EXPECT_FALSE(w.s.credits().class2_in_flight);
}

TEST(TransportInput, InputIsLeftToTheWriterWhenItIsNotIdleOrTheSocketIsFull) {
  struct Case {
    const char* name;
    std::function<void(SleepingWriter&)> arrange;
  };
  // The temporary locks in the first two cases live to the end of their statement, so the flag is
  // set with the state lock held. The third fills the socket until a send that may not block
  // fails.
  const Case cases[] = {
      {"writer busy", [](SleepingWriter& w) { TransportLock(*w.s.transport)->writer_busy = true; }},
      {"no writer", [](SleepingWriter& w) { TransportLock(*w.s.transport)->writer_alive = false; }},
      {"socket full",
       [](SleepingWriter& w) {
         const std::string filler(4096, 'f');
         while (::send(w.viewer_fd(), filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SleepingWriter w;
    c.arrange(w);
    ASSERT_TRUE(submit_input_event(w.s.transport, ev::Key{1, 0, 4, 0, 1}));
    // Two keys, so that the comparison below also proves their order.
    ASSERT_TRUE(submit_input_event(w.s.transport, ev::Key{0, 0, 4, 0, 2}));
    // The daemon's end holds nothing but what filled it.
    EXPECT_EQ(w.on_the_wire().find_first_not_of('f'), std::string::npos);
    EXPECT_EQ(w.writer_writes(), encoded(ev::Key{1, 0, 4, 0, 1}) + encoded(ev::Key{0, 0, 4, 0, 2}));
  }
}

TEST(TransportInput, APasteGoesOutInOrderPartlyFromTheCallerAndTheRestFromTheWriter) {
  // Longer than the 4096 bytes the test allows to leave at once, so part must stay for the writer.
  const ev::Text paste{std::string(5000, 'p')};
  Stream reference;
  reference.drain();
  ASSERT_TRUE(submit_input_event(reference.transport, paste));
  // Everything is drained from the queue here, which gives the undivided byte sequence to compare
  // with.
  std::string expected;
  for (const Bytes& record : reference.drain()) expected.append(record.begin(), record.end());

  SleepingWriter w;
  ASSERT_TRUE(submit_input_event(w.s.transport, paste));
  const std::string sent_at_once = w.on_the_wire();
  EXPECT_GT(sent_at_once.size(), 0u);
  EXPECT_LE(sent_at_once.size(), 4096u);
  // Comparing the joined bytes catches a record cut in the middle whose rest is lost, repeated or
  // put after a later one.
  EXPECT_EQ(sent_at_once + w.writer_writes(), expected);
}

TEST(TransportInput, ViewOnlyStreamTakesNoInputButItsReleaseBatch) {
  Stream s(kStartFlags | kViewOnly);
  EXPECT_FALSE(stream_accepts_input(s.transport));
  EXPECT_EQ(s.admission(0), Admission::Refused);
  EXPECT_FALSE(submit_input_event(s.transport, ev::Pointer{0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(s.admission(1), Admission::Release);
}

TEST(TransportInput, StreamDescriptionDecidesWhetherInputIsAccepted) {
  // None of these has all the bits of the default 0x1C: 0x0C lacks 0x10, 0x14 lacks 0x08 and 0x18
  // lacks 0x04.
  for (uint8_t flags : {0x00, 0x04, 0x0C, 0x14, 0x18}) {
    Stream s(kStartFlags, flags);
    EXPECT_FALSE(stream_accepts_input(s.transport)) << int(flags);
  }
  Stream s;
  EXPECT_TRUE(stream_accepts_input(s.transport));
  {
    TransportLock lock(*s.transport);
    // A hold alone is enough to refuse input, with focus and description unchanged.
    lock->input_held = true;
  }
  EXPECT_FALSE(stream_accepts_input(s.transport));
}

TEST(TransportInput, PendingViewportHoldsInputBackUntilItIsQueued) {
  Stream s;
  s.drain();
  // Eight unwritten buttons leave no room for the viewport, so it stays pending instead of being
  // queued.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(submit_input_event(s.transport, ev::Button{0, 1, 1, 0.5f, 0.5f}));
  EXPECT_TRUE(request_viewport(s.transport, 1280, 720, 100));
  EXPECT_FALSE(stream_accepts_input(s.transport));
  EXPECT_TRUE(submit_input_event(s.transport, ev::Pointer{0.5f, 0.5f, 0, 0}));

  s.drain();
  {
    TransportLock lock(*s.transport);
    // With the queue empty again, this call moves the waiting viewport into it.
    flush_control_records(*lock);
  }
  EXPECT_TRUE(stream_accepts_input(s.transport));
  EXPECT_EQ(s.drained_kinds(), (std::vector<uint8_t>{29}));
}

TEST(TransportInput, ControlRecordsBeforeTheStartRecord) {
  corvanta::testing::LogCapture log;
  auto sink = std::make_shared<CountingSink>();
  auto transport = std::make_shared<TransportShared>("peer", "token", sink, nullptr, [] { return uint64_t{0}; },
                                                     [](uint8_t) {}, 7);
  // A viewport needs a started stream, while a control flag is taken before that and leaves ahead
  // of the start record.
  EXPECT_FALSE(request_viewport(transport, 1280, 720, 100));
  EXPECT_TRUE(queue_control_flag(transport, 1));
  EXPECT_TRUE(send_start_record(transport, 3, 4, 1280, 720, 30, 4000, kStartFlags, 1));
  // Returns true but adds no second start record: kind 16 appears once in the list below.
  EXPECT_TRUE(send_start_record(transport, 5, 6, 1280, 720, 30, 4000, kStartFlags, 1));
  EXPECT_FALSE(send_start_record(transport, 5, 6, 10, 720, 30, 4000, kStartFlags, 1));  // cannot be encoded
  EXPECT_TRUE(request_viewport(transport, 1280, 720, 100));
  EXPECT_TRUE(request_viewport(transport, 1280, 720, 300));  // dropped with its line
  TransportLock lock(*transport);
  std::vector<uint8_t> kinds;
  while (auto record = lock->queue.next_outgoing_record(0)) {
    kinds.push_back(record->at(0));
    lock->queue.complete_record();
  }
  EXPECT_EQ(kinds, (std::vector<uint8_t>{27, 16, 29}));
  EXPECT_FALSE(lock->pending_viewport);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"desktop: dropped an unencodable control record kind=29"}));
}

TEST(TransportInput, ReleaseBatchLetsGoOfHeldInputAndWaitsForTheOneInFlight) {
  Stream s;
  s.drain();
  ASSERT_TRUE(submit_input_event(s.transport, ev::Key{1, 0, 4, 0, 1}));
  ASSERT_TRUE(submit_input_event(s.transport, ev::Pointer{0.5f, 0.5f, 0, 0}));
  ASSERT_TRUE(queue_control_flag(s.transport, 1));
  // The key and the pointer position queued above are cleared, so only the control flag and this
  // batch remain to be written.
  EXPECT_TRUE(submit_release_batch(s.transport, release_of(4)));
  // Refused because the first batch has not been written yet; the release of key 5 is not kept,
  // only a waiter is noted.
  EXPECT_FALSE(submit_release_batch(s.transport, release_of(5)));
  EXPECT_TRUE(s.credits().class2_waiter);
  // A pointer position is no release, so this fails the batch check before any state is touched.
  EXPECT_FALSE(submit_release_batch(s.transport, {{ev::Pointer{0.5f, 0.5f, 0, 0}}}));
  EXPECT_FALSE(stream_accepts_input(s.transport));  // focus went with the release
  EXPECT_EQ(s.drained_kinds(), (std::vector<uint8_t>{27, 22}));
  EXPECT_FALSE(s.credits().class2_in_flight);
}

}  // namespace
}  // namespace corvanta::viewer
