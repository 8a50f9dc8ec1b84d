/*
 * Feeds keys, buttons, motion, text and focus changes to an InputCapture and checks both the
 * InputOutcome it returns and the encoded records it leaves in the transport. Taking records also
 * removes them, so tests call written() after their setup steps, and the next call shows just what
 * followed. Two tests change the transport's state under its lock to make it refuse a release or
 * new input. The mapping test needs no rig and calls free functions.
 */
#include "desktop/session/input_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/core/input_record.hpp"
#include "desktop/session/testing/input_transport.hpp"

namespace corvanta::viewer {
namespace {

namespace ev = desktop::input_event;
using testing::input_stream;

// record_of must encode with the ids the capture was given, or records that carry them would
// differ from the expected bytes.
constexpr uint32_t kStreamId = 3;
constexpr uint32_t kGeneration = 4;
constexpr uint32_t kKeyA = 38;       // XKB key code of "a"
constexpr uint32_t kKeyB = 56;
constexpr uint32_t kShiftL = 50;
constexpr uint32_t kControlL = 37;
constexpr uint32_t kAltL = 64;
constexpr uint32_t kEscape = 9;

// A streaming transport without threads, and a focused capture on it: the
// test plays the writer and reads back the records in the order written.
struct CaptureRig {
  TransportHandle transport = testing::streaming_input_transport(kStreamId, kGeneration);
  std::optional<InputCapture> capture;

  // The checks are EXPECT because ASSERT returns from the function, which a constructor does not
  // allow. The stream is set before focus is given, and the final written() discards what this
  // setup put out, so a test starts with no records.
  CaptureRig() {
    EXPECT_TRUE(transport);
    capture.emplace(transport, kViewerWindowCapabilities);
    EXPECT_EQ(capture->set_input_stream(input_stream(), kStreamId, kGeneration, false), InputOutcome{});
    EXPECT_EQ(capture->set_surface_focused(true), InputOutcome{});
    written();
  }
  InputCapture& operator*() { return *capture; }
  InputCapture* operator->() { return &*capture; }

  std::vector<Bytes> written() { return testing::take_written_records(transport); }
};

// If encoding fails, the test is marked failed and an empty record comes back, so the later
// comparison mismatches instead of reading an empty optional.
Bytes record_of(const ViewerInputEvent& event) {
  auto encoded = desktop::encode_wire_record(desktop::convert_input_event(event, kStreamId, kGeneration));
  EXPECT_TRUE(encoded);
  return encoded ? *encoded : Bytes{};
}

TEST(InputCaptureMapping, KeyCodesPointsAndCommits) {
  struct KeyCase {
    uint32_t key_code;
    std::optional<std::pair<uint16_t, bool>> scan;
  };
  // For 9 and 91 the PC code is the key code minus eight (1 and 83), while 104 and 134 have codes
  // of their own with the flag set. Key codes without a PC code give nullopt rather than a wrong
  // one.
  for (const KeyCase& c : std::vector<KeyCase>{{8, std::nullopt},
                                               {9, {{1, false}}},
                                               {91, {{83, false}}},
                                               {92, std::nullopt},
                                               {93, std::nullopt},
                                               {104, {{0x1c, true}}},
                                               {127, {{0x45, false}}},
                                               {134, {{0x5c, true}}},
                                               {135, std::nullopt}}) {
    EXPECT_EQ(scan_code_of(c.key_code), c.scan) << c.key_code;
  }

  const PictureRect rect{10, 20, 200, 100};
  // (210 - 10) / 200 = 1.0 and (70 - 20) / 100 = 0.5, so both 0 and 1 count as inside.
  EXPECT_EQ(map_point_to_frame(rect, 210, 70), (std::pair<float, float>{1.0f, 0.5f})) << "the right edge is inside";
  EXPECT_EQ(map_point_to_frame(rect, 10, 20), (std::pair<float, float>{0.0f, 0.0f}));
  EXPECT_FALSE(map_point_to_frame(rect, 211, 70)) << "one pixel beyond";
  EXPECT_FALSE(map_point_to_frame(rect, std::nan(""), 70));
  EXPECT_FALSE(map_point_to_frame({0, 0, 0, 100}, 0, 0)) << "no area";
  EXPECT_FALSE(map_point_to_frame({0, 0, std::numeric_limits<double>::infinity(), 100}, 1, 1));

  EXPECT_EQ(classify_commit_text("", 'a', false), CommitText::Nothing);
  EXPECT_EQ(classify_commit_text("a", 'a', false), CommitText::KeyCharacter);
  EXPECT_EQ(classify_commit_text("a", 'a', true), CommitText::Text) << "a modified key's commit is text";
  EXPECT_EQ(classify_commit_text("ab", 'a', false), CommitText::Text);
  // The letter takes two bytes in UTF-8 but is one code point, 0xE9, so the commit has to be
  // compared as a character and not byte by byte.
  EXPECT_EQ(classify_commit_text("\u00e9", 0xE9, false), CommitText::KeyCharacter);
}

TEST(InputCapture, AKeyGoesDownAndUpAsRecordsOfTheStream) {
  CaptureRig rig;
  EXPECT_EQ(rig->submit_key(kKeyA, true, true, false), InputOutcome{});
  EXPECT_EQ(rig->submit_key(kKeyA, false, true, false), InputOutcome{});
  // The last field counts the events: 0 for the press, 1 for the release.
  EXPECT_EQ(rig.written(), (std::vector<Bytes>{record_of(ev::Key{1, 1, 0x0000, 0, 0}),
                                               record_of(ev::Key{0, 0, 0x0000, 0, 1})}));
  EXPECT_EQ(rig->submit_key(135, true, true, false), (InputOutcome{true, 0})) << "a key without a PC code";
  EXPECT_EQ(rig->submit_button(3, true), (InputOutcome{true, 0}));
  EXPECT_TRUE(rig.written().empty());
}

TEST(InputCapture, LosingFocusLetsGoOfEverythingHeldInOneBurst) {
  CaptureRig rig;
  ASSERT_EQ(rig->submit_key(kKeyA, true, true, false), InputOutcome{});
  ASSERT_EQ(rig->submit_key(kKeyB, true, true, false), InputOutcome{});
  ASSERT_EQ(rig->submit_button(0, true), InputOutcome{});
  rig.written();
  // sequence() is the number the next event will take: the button's release carries it, and the
  // counter ends three higher after three records.
  const uint32_t sequence = rig->sequence();

  EXPECT_EQ(rig->set_surface_focused(false), InputOutcome{});
  const std::vector<Bytes> burst = rig.written();
  ASSERT_EQ(burst.size(), 3u) << "the button and both keys";
  // No motion was submitted, so the button goes up at the starting position, the centre.
  EXPECT_EQ(burst[0], record_of(ev::Button{0, 0, sequence, 0.5f, 0.5f}));
  EXPECT_EQ(rig->sequence(), sequence + 3);
  EXPECT_EQ(rig->release_reason(), release_reason::kFocusLost);
  EXPECT_TRUE(rig->pressed_keys().empty());
  EXPECT_TRUE(rig->held_buttons().empty());
  EXPECT_EQ(rig->submit_key(kKeyA, true, true, false), (InputOutcome{true, 4})) << "no input until focus returns";

  EXPECT_EQ(rig->set_surface_focused(true), InputOutcome{});
  EXPECT_EQ(rig->submit_key(kKeyA, true, true, false), InputOutcome{});
}

// Escape pressed while Control, Alt and Shift are held is taken as the release combination. The
// press reports success, and the capture goes inactive although the surface never lost focus.
TEST(InputCapture, TheReleaseCombinationLetsGoAndWaitsForFocus) {
  CaptureRig rig;
  for (uint32_t key : {kControlL, kAltL, kShiftL}) ASSERT_EQ(rig->submit_key(key, true, true, false), InputOutcome{});
  rig.written();
  EXPECT_EQ(rig->submit_key(kEscape, true, true, false), InputOutcome{});
  EXPECT_EQ(rig.written().size(), 3u) << "the three modifiers go up; Escape is never sent";
  EXPECT_EQ(rig->release_reason(), release_reason::kCombination);
  EXPECT_FALSE(rig->active());
  EXPECT_EQ(rig->submit_key(kKeyA, true, true, false), (InputOutcome{true, 4}));
}

TEST(InputCapture, PastesTextOfTheCurrentEpochWithinItsLimits) {
  CaptureRig rig;
  // Control is held so that the accepted paste has a modifier to let go of; the three refused
  // pastes must leave it down.
  ASSERT_EQ(rig->submit_key(kControlL, true, true, false), InputOutcome{});
  rig.written();
  EXPECT_EQ(rig->paste_text(rig->input_epoch() + 1, "hello"), (InputOutcome{true, 4})) << "a stale paste";
  EXPECT_EQ(rig->paste_text(rig->input_epoch(), std::string(kMaxPasteBytes + 1, 'x')), (InputOutcome{true, 1}));
  EXPECT_EQ(rig->paste_text(rig->input_epoch(), ""), (InputOutcome{true, 1}));
  EXPECT_TRUE(rig.written().empty());

  EXPECT_EQ(rig->paste_text(rig->input_epoch(), "hello"), InputOutcome{});
  const std::vector<Bytes> records = rig.written();
  ASSERT_EQ(records.size(), 2u) << "Control goes up before the text";
  EXPECT_EQ(records[0][0], 22);
  // Kind 23, then the payload size 7 in four big-endian bytes, which covers the two-byte text
  // length 5 and the five letters.
  EXPECT_EQ(records[1], (Bytes{23, 0, 0, 0, 7, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}));
}

TEST(InputCapture, ARefusedReleaseBlocksInputUntilItGoesOut) {
  CaptureRig rig;
  ASSERT_EQ(rig->submit_key(kKeyA, true, true, false), InputOutcome{});
  rig.written();
  // A release batch still in flight: the next one must wait for it.
  {
    // The braces end the lock before the capture is called, since its own calls reach the queue
    // under the same state lock.
    TransportLock lock(*rig.transport);
    lock->queue.credits().class2_in_flight = true;
  }
  // The key-up cannot go out, so the capture keeps the key in pressed_keys and remembers the
  // release. Forgetting it here would leave the key down on the host.
  EXPECT_EQ(rig->set_surface_focused(false), (InputOutcome{false, 1})) << "refused by a started stream";
  EXPECT_TRUE(rig->release_pending());
  EXPECT_EQ(rig->pressed_keys().size(), 1u) << "still held";
  // Focus-in retries the pending release first. With the flag still set it is refused again, and
  // buttons and keys are turned away until it has gone out.
  EXPECT_EQ(rig->set_surface_focused(true), (InputOutcome{false, 1}));
  EXPECT_EQ(rig->submit_button(0, true), (InputOutcome{true, 4}));
  EXPECT_EQ(rig->submit_key(kKeyB, true, true, false), (InputOutcome{true, 4}));
  {
    TransportLock lock(*rig.transport);
    lock->queue.credits().class2_in_flight = false;
  }
  EXPECT_EQ(rig->set_surface_focused(true), InputOutcome{});
  EXPECT_FALSE(rig->release_pending());
  EXPECT_EQ(rig.written().size(), 1u) << "the key's release";
  EXPECT_FALSE(rig->active()) << "the focus-in delivered the release; the next one resumes";
  EXPECT_EQ(rig->set_surface_focused(true), InputOutcome{});
  EXPECT_EQ(rig->submit_key(kKeyB, true, true, false), InputOutcome{});
}

TEST(InputCapture, ARefusedKeyReleaseLetsGoOfEverythingAndComesBack) {
  CaptureRig rig;
  ASSERT_EQ(rig->submit_key(kKeyA, true, true, false), InputOutcome{});
  rig.written();
  {
    TransportLock lock(*rig.transport);
    lock->pending_flag = 1;  // a control flag waits: the stream takes no input now
  }
  const uint64_t epoch = rig->input_epoch();
  // A refused key-up cannot simply be dropped, because the host would keep the key down. The
  // capture lets go of everything held through the release batch, which is accepted although
  // ordinary input is not.
  EXPECT_EQ(rig->submit_key(kKeyA, false, true, false), (InputOutcome{true, 4}));
  EXPECT_EQ(rig->release_reason(), release_reason::kRefused);
  // A paste made for the epoch before the refusal no longer matches the current one.
  EXPECT_EQ(rig->input_epoch(), epoch + 1);
  EXPECT_FALSE(rig->release_pending()) << "the release burst still goes out";
  EXPECT_TRUE(rig->active()) << "input resumes by itself";
  {
    TransportLock lock(*rig.transport);
    lock->pending_flag.reset();
  }
  EXPECT_EQ(rig.written().size(), 1u) << "the burst that let go of the key";
  EXPECT_EQ(rig->submit_key(kKeyB, true, true, false), InputOutcome{});
}

TEST(InputCapture, PointerButtonsScrollAndGestures) {
  CaptureRig rig;
  EXPECT_EQ(rig->submit_pointer_motion({0, 0, 100, 100}, 50, 50), InputOutcome{});
  EXPECT_EQ(rig->submit_pointer_motion({0, 0, 100, 100}, 101, 50), (InputOutcome{true, 1}));
  EXPECT_EQ(rig->submit_button(0, true), InputOutcome{});
  EXPECT_EQ(rig->submit_button(0, false), InputOutcome{});
  // The test builds this event itself, so it draws the number from the capture's own counter to
  // stay in step with the buttons.
  EXPECT_EQ(rig->submit_viewer_input(ev::Scroll{2, rig->take_sequence(), 0, -1, 0.5f, 0.5f}), InputOutcome{});
  const std::vector<Bytes> records = rig.written();
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0][0], 19) << "motion";
  EXPECT_EQ(records[1][0], 20);
  EXPECT_EQ(records[2][0], 20);
  EXPECT_EQ(records[3][0], 21) << "the scroll keeps its place after the buttons";

  EXPECT_EQ(rig->submit_gesture(1, 1, 0, 0), InputOutcome{}) << "zoom is allowed";
  EXPECT_EQ(rig->submit_gesture(3, 1, 0, 0), (InputOutcome{true, 0})) << "other gestures are not";
  EXPECT_EQ(rig->submit_gesture(2, 1, 0, 0), (InputOutcome{true, 0}));
}

// Motion at a standing pointer is not sent again, unless a release dropped
// what the host was told; the first motion goes out even at the start position.
TEST(InputCapture, APointerThatDidNotMoveSendsNoRecord) {
  CaptureRig rig;
  // Each call takes the records written so far, so it counts the motions (kind 19) since the last
  // call.
  auto motions = [&] {
    return std::ranges::count_if(rig.written(), [](const Bytes& record) { return record[0] == 19; });
  };
  const PictureRect rect{0, 0, 100, 100};
  EXPECT_EQ(rig->submit_pointer_motion(rect, 50, 50), InputOutcome{});
  EXPECT_EQ(motions(), 1) << "the capture's first position is sent although it is the centre";
  EXPECT_EQ(rig->submit_pointer_motion(rect, 50, 50), InputOutcome{});
  EXPECT_EQ(rig->submit_key(kKeyA, true, true, false), InputOutcome{});
  EXPECT_EQ(rig->submit_pointer_motion(rect, 50, 50), InputOutcome{});
  EXPECT_EQ(rig->submit_key(kKeyA, false, true, false), InputOutcome{});
  EXPECT_EQ(motions(), 0) << "no record while the pointer stands";
  EXPECT_EQ(rig->submit_pointer_motion(rect, 60, 50), InputOutcome{});
  EXPECT_EQ(motions(), 1);

  // A release makes the capture forget the position it last sent. The refused motion does not
  // count as sent, and written() drops what the focus change put out, so the last count covers
  // just the repeated motion at 60, 50.
  EXPECT_EQ(rig->release_all_input(release_reason::kFocusLost), InputOutcome{});
  EXPECT_EQ(rig->submit_pointer_motion(rect, 60, 50), (InputOutcome{true, 4})) << "not focused";
  EXPECT_EQ(rig->set_surface_focused(true), InputOutcome{});
  (void)rig.written();
  EXPECT_EQ(rig->submit_pointer_motion(rect, 60, 50), InputOutcome{});
  EXPECT_EQ(motions(), 1) << "after a release the position is sent again";
}

}  // namespace
}  // namespace corvanta::viewer
