/*
 * Checks the conversion of events into records, the rules for release batches, and the contents of
 * release bursts and ordinary batches. The refusal cases start from a valid batch or a minimal
 * call and add one offending thing, so a failure points at a single rule. Limits are tried at the
 * last accepted value and just beyond it where the count of events is concerned.
 */
#include "desktop/core/viewer_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvanta::desktop {
namespace {

namespace ev = input_event;
namespace rec = input_record;

// Covers all six event alternatives. The button case shows the reordering: button 2, pressed 1,
// sequence 5 becomes sequence 5, ids 7 and 8, button 2, pressed 1.
TEST(ViewerInput, EventsBecomeRecordsWithTheStreamIds) {
  const std::pair<ViewerInputEvent, InputRecord> cases[] = {
      {ev::Pointer{0.1f, 0.2f, 0.3f, 0.4f}, rec::Pointer{7, 8, 0.1f, 0.2f, 0.3f, 0.4f}},
      {ev::Button{2, 1, 5, 0.1f, 0.2f}, rec::Button{5, 7, 8, 2, 1, 0.1f, 0.2f}},
      {ev::Scroll{4, 5, 1, 2, 0.1f, 0.2f}, rec::Scroll{5, 7, 8, 4, 1, 2, 0.1f, 0.2f}},
      {ev::Key{1, 1, 0x24, 9, 5}, rec::Key{5, 0x24, 1, 9, 1}},
      {ev::Text{"hé"}, rec::Text{"hé"}},
      {ev::Gesture{3, 2, 5, 0.5f, 0.25f, 0.1f, 0.2f}, rec::Gesture{5, 7, 8, 3, 2, 0.5f, 0.25f, 0.1f, 0.2f}},
  };
  for (const auto& [event, record] : cases) EXPECT_EQ(convert_input_event(event, 7, 8), record) << event.index();
  EXPECT_EQ(convert_input_event(ev::Pointer{5, 5, 5, 5}, 1, 2), InputRecord(rec::Pointer{1, 2, 5, 5, 5, 5}))
      << "nothing is checked here";
}

// A valid batch to which the refusal cases add one event. It uses both ending phases, 4 and 8,
// positions on the edges 0 and 1, and a negative zero, which compares equal to 0 and must pass.
std::vector<ViewerInputEvent> release_events() {
  return {ev::Gesture{1, 8, 1, 0, -0.0f, 0.5f, 0.5f}, ev::Gesture{3, 4, 2, 0, 0, 0, 1}, ev::Scroll{8, 3, 0, 0, 1, 1},
          ev::Button{2, 0, 4, 0, 0}, ev::Key{0, 0, 12, 0, 5}};
}

TEST(ViewerInput, ReleaseBatchesOnlyLetGo) {
  EXPECT_TRUE(check_release_batch(InputBatch{release_events(), 0}));
  EXPECT_TRUE(check_release_batch(InputBatch{}));

  // The second scroll end and the second gesture 3 are valid by themselves; they are refused only
  // because the base batch already holds one of each.
  const std::pair<const char*, ViewerInputEvent> refused[] = {
      {"key with modifiers", ev::Key{0, 0, 12, 1, 5}},
      {"key press", ev::Key{1, 0, 12, 0, 5}},
      {"key extra", ev::Key{0, 1, 12, 0, 5}},
      {"button press", ev::Button{0, 1, 4, 0, 0}},
      {"button 3", ev::Button{3, 0, 4, 0, 0}},
      {"button outside", ev::Button{0, 0, 4, NAN, 0}},
      {"second scroll end", ev::Scroll{4, 9, 0, 0, 0, 0}},
      {"second gesture 3", ev::Gesture{3, 8, 9, 0, 0, 0, 0}},
      {"gesture kind 0", ev::Gesture{0, 8, 9, 0, 0, 0, 0}},
      {"gesture update", ev::Gesture{5, 2, 9, 0, 0, 0, 0}},
      {"gesture value", ev::Gesture{5, 8, 9, 1, 0, 0, 0}},
      {"pointer", ev::Pointer{0, 0, 0, 0}},
      {"text", ev::Text{"a"}},
  };
  for (const auto& [name, event] : refused) {
    auto events = release_events();
    events.push_back(event);
    EXPECT_FALSE(check_release_batch(InputBatch{events, 0})) << name;
    EXPECT_TRUE(check_release_batch(InputBatch{events, events.size()})) << name << ": only what remains counts";
  }
  // The scroll stands alone here, so its movement of 1 is what gets it refused, not the rule
  // against a second scroll.
  EXPECT_FALSE(check_release_batch(InputBatch{{ev::Scroll{8, 3, 1, 0, 1, 1}}, 0}));

  // A default key event is a valid release of code 0, and repeats are allowed, so only the count
  // matters: 65548 is one too many, while index 1 leaves 65547.
  std::vector<ViewerInputEvent> many(65548, ev::Key{});
  EXPECT_FALSE(check_release_batch(InputBatch{many, 0}));
  EXPECT_TRUE(check_release_batch(InputBatch{many, 1}));
}

TEST(ViewerInput, ReleaseBurstOrdersAndNumbersItsEvents) {
  // Duplicates and unsorted input on purpose: the three gestures shrink to kinds 1 and 3, the
  // three keys to codes 0 and 12.
  const uint16_t keys[] = {12, 0, 12};
  const uint8_t buttons[] = {0};
  const uint8_t gestures[] = {3, 3, 1};
  auto burst = encode_input_burst(keys, buttons, gestures, 0.5f, 0.5f, true, 100);
  ASSERT_TRUE(burst.has_value());
  EXPECT_EQ(burst->index, 0u);
  // Six events take the numbers 100 to 105 without gaps, in the order gestures, scroll, button,
  // keys.
  std::vector<ViewerInputEvent> expected = {
      ev::Gesture{1, 8, 100, 0, 0, 0.5f, 0.5f}, ev::Gesture{3, 8, 101, 0, 0, 0.5f, 0.5f},
      ev::Scroll{8, 102, 0, 0, 0.5f, 0.5f},     ev::Button{0, 0, 103, 0.5f, 0.5f},
      ev::Key{0, 0, 0, 0, 104},                 ev::Key{0, 0, 12, 0, 105},
  };
  EXPECT_EQ(burst->events, expected);

  EXPECT_FALSE(encode_input_burst(keys, buttons, gestures, 1.5f, 0.5f, true, 100).has_value());
  const uint8_t gesture_eight[] = {8};
  const uint8_t gesture_zero[] = {0};
  const uint8_t button_three[] = {3};
  EXPECT_FALSE(encode_input_burst({}, {}, gesture_eight, 0, 0, false, 0).has_value());
  EXPECT_FALSE(encode_input_burst({}, {}, gesture_zero, 0, 0, false, 0).has_value());
  EXPECT_FALSE(encode_input_burst({}, button_three, {}, 0, 0, false, 0).has_value());
  // Nothing held gives an empty batch, which a caller can tell from the nullopt of a refusal.
  auto empty = encode_input_burst({}, {}, {}, 0, 0, false, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->events.empty());
}

TEST(ViewerInput, BatchesHoldAtMost16EventsAndOneMebibyteOfText) {
  EXPECT_TRUE(make_input_batch(std::vector<ViewerInputEvent>(16, ev::Pointer{})).has_value());
  EXPECT_FALSE(make_input_batch(std::vector<ViewerInputEvent>(17, ev::Pointer{})).has_value());
  EXPECT_TRUE(make_input_batch({}).has_value());
  // Each text fits alone, but together they make 1200000 bytes, above the limit of 1048576.
  EXPECT_FALSE(make_input_batch({ev::Text{std::string(600000, 'a')}, ev::Text{std::string(600000, 'b')}}).has_value());
  EXPECT_TRUE(make_input_batch({ev::Text{std::string(1048576, 'a')}, ev::Key{}}).has_value());

  InputBatch batch = *make_input_batch({ev::Key{}, ev::Text{"a"}});
  batch.index = 1;
  ASSERT_EQ(remaining_events(batch).size(), 1u);
  EXPECT_EQ(remaining_events(batch)[0], ViewerInputEvent(ev::Text{"a"}));
  // An index beyond the two events must give an empty span.
  batch.index = 5;
  EXPECT_TRUE(remaining_events(batch).empty());
}

}  // namespace
}  // namespace corvanta::desktop
