/*
 * Exercises the record decoders and the display, session-end and audio helpers with hand-built
 * payloads. Many cases take a payload that decodes and change one thing, so a failed expectation
 * points at a particular rule. Payload appends fields in call order, which makes each chain of
 * calls a picture of the wire layout. The helpers at the top build and decode stream descriptions;
 * the other kinds go straight to decode_daemon_record. Kind numbers are written as literals, which
 * pins the wire values.
 */
#include "desktop/core/daemon_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/core/testing/payload.hpp"

namespace corvanta::desktop {
namespace {

using testing::Payload;
namespace daemon_rec = daemon_record;

// Builds exactly the 12 fixed bytes. `count` is written but not acted on, so the caller must
// append the entries it announces.
Payload description_head(uint8_t flags, uint8_t count) {
  return Payload{}.u16(2).u8(flags).u32(77).u32(3).u8(count);
}

// Appends to the caller's payload and returns that same object, so `p` must be a named variable
// and repeated calls add further entries. The length byte counts UTF-8 bytes, not characters.
Payload& display(Payload& p, uint32_t id, float scale, uint8_t primary, std::string_view name) {
  return p.u32(id).u32(1920).u32(1080).f32(scale).u8(primary).u8(static_cast<uint8_t>(name.size())).text(name);
}

std::optional<daemon_rec::StreamDescription> description(const Payload& p) {
  auto record = decode_daemon_record(1, p.bytes);
  if (!record) return std::nullopt;
  return std::get<daemon_rec::StreamDescription>(*record);
}

TEST(DaemonRecords, ShortestDescriptionHasNoDisplaysAndNoCapabilities) {
  auto decoded = description(description_head(0x05, 0));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->version, 2);
  EXPECT_EQ(decoded->flags, 0x05);
  EXPECT_EQ(decoded->stream_id, 77u);
  EXPECT_EQ(decoded->generation, 3u);
  EXPECT_TRUE(decoded->displays.empty());
  EXPECT_FALSE(decoded->input_capabilities.has_value());
  // Dropping the count byte leaves 11 bytes, one below the minimum. The next payload is complete
  // but carries version 1, and 2 is the lowest accepted.
  EXPECT_FALSE(description(description_head(0, 0).drop_last()).has_value());
  EXPECT_FALSE(description(Payload{}.u16(1).u8(0).u32(0).u32(0).u8(0)).has_value());
}

TEST(DaemonRecords, DisplayEntriesAreCheckedOneByOne) {
  Payload two = description_head(0, 2);
  display(two, 3, 1.0f, 0, "left");
  display(two, 7, 2.0f, 1, "r\xC3\xA9");
  auto decoded = description(two);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->displays.size(), 2u);
  EXPECT_EQ(decoded->displays[1], (DisplayEntry{7, 1920, 1080, 2.0f, true, "r\xC3\xA9"}));

  // The smallest float greater than 8, to show that the upper limit is inclusive and exact.
  float above_eight = std::nextafter(8.0f, 9.0f);
  const std::pair<float, bool> scales[] = {
      {8.0f, true}, {std::numeric_limits<float>::denorm_min(), true}, {above_eight, false}, {0.0f, false},
      {-1.0f, false}, {INFINITY, false}, {NAN, false}};
  for (auto [scale, accepted] : scales) {
    Payload p = description_head(0, 1);
    display(p, 1, scale, 0, "d");
    EXPECT_EQ(description(p).has_value(), accepted) << scale;
  }

  Payload long_name = description_head(0, 1);
  EXPECT_FALSE(description(display(long_name, 1, 1.0f, 0, std::string(65, 'n'))).has_value());
  Payload bad_utf8 = description_head(0, 1);
  EXPECT_FALSE(description(display(bad_utf8, 1, 1.0f, 0, "a\xFF")).has_value());
  Payload primary_two = description_head(0, 1);
  EXPECT_FALSE(description(display(primary_two, 1, 1.0f, 2, "d")).has_value());
  Payload zero_width = description_head(0, 1);
  // Written field by field because display() fixes the size at 1920 by 1080.
  zero_width.u32(1).u32(0).u32(10).f32(1.0f).u8(0).u8(0);
  EXPECT_FALSE(description(zero_width).has_value());
  // 18 is the size of an entry with an empty name, so the bytes for all 17 are there and the
  // record isn't merely cut short.
  EXPECT_FALSE(description(description_head(0, 17).zeros(17 * 18)).has_value());
}

TEST(DaemonRecords, ReservedFieldIsSkippedAndItsFlagCleared) {
  // 0x83 is the reserved marker, bit 7, plus 0x03; just the 0x03 comes back.
  auto decoded = description(description_head(0x83, 0).zeros(8));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->flags, 0x03);
  EXPECT_FALSE(description(description_head(0x80, 0).zeros(7)).has_value());
  // Without the flag the same 8 bytes are extension fields: tag 0, length 0, four times.
  EXPECT_TRUE(description(description_head(0, 0).zeros(8)).has_value());
}

TEST(DaemonRecords, ExtensionFields) {
  auto with = [](auto&& fill) {
    Payload p = description_head(0, 0);
    fill(p);
    return description(p);
  };
  // The repeated tag 1 and tag 2 fields are well formed but differ from the first ones. 0x0A is
  // binary 1010, giving bits 1 and 3. For tag 2, 3 has bit 0 set and 2 doesn't, so true shows that
  // the first field was kept.
  auto first_wins = with([](Payload& p) {
    p.u8(1).u8(7).u8(1).u16(2).u8(3).u8(4).u8(5).u8(0x0A);
    p.u8(1).u8(7).u8(9).u16(9).u8(9).u8(9).u8(9).u8(0x0F);
    p.u8(9).u8(2).u16(0xFFFF);  // unknown tags are skipped
    p.u8(2).u8(4).u32(3);
    p.u8(2).u8(4).u32(2);
  });
  ASSERT_TRUE(first_wins.has_value());
  EXPECT_EQ(first_wins->input_capabilities, (InputCapabilities{1, 2, 3, 4, 5, {false, true, false, true}}));
  EXPECT_TRUE(first_wins->tag2);

  // Without the optional seventh byte the field is still valid and all four booleans stay false.
  auto six_bytes = with([](Payload& p) { p.u8(1).u8(6).u8(1).u16(2).u8(3).u8(4).u8(5); });
  ASSERT_TRUE(six_bytes.has_value());
  EXPECT_EQ(six_bytes->input_capabilities->bits, (std::array<bool, 4>{}));
  auto tag2_even = with([](Payload& p) { p.u8(2).u8(4).u32(2); });
  EXPECT_FALSE(tag2_even->tag2);

  // One byte under the minimum of each tag, 6 and 4. The announced bytes are all present, so it is
  // the length rule that rejects them.
  EXPECT_FALSE(with([](Payload& p) { p.u8(1).u8(5).zeros(5); }).has_value());
  EXPECT_FALSE(with([](Payload& p) { p.u8(2).u8(3).zeros(3); }).has_value());
  EXPECT_FALSE(with([](Payload& p) { p.u8(2).u8(4).u32(1).u8(2).u8(3).zeros(3); }).has_value())
      << "a repeated field is still checked";
  EXPECT_FALSE(with([](Payload& p) { p.u8(9).u8(4).zeros(3); }).has_value()) << "one byte short";
  EXPECT_FALSE(with([](Payload& p) { p.u8(9); }).has_value()) << "header cut";
}

TEST(DaemonRecords, VideoFormat) {
  // Each size serves both as the length prefix and as the number of zero bytes after it, so the
  // prefixes always match the data.
  auto format = [](uint8_t codec, size_t vps, size_t sps, size_t pps, uint32_t width = 640) {
    Payload p = Payload{}.u32(5).u8(codec).u32(width).u32(480);
    p.u16(static_cast<uint16_t>(vps)).zeros(vps).u16(static_cast<uint16_t>(sps)).zeros(sps);
    p.u16(static_cast<uint16_t>(pps)).zeros(pps).u8(0xEE);  // trailing bytes are ignored
    return decode_daemon_record(2, p.bytes);
  };
  auto h264 = format(1, 0, 3, 2);
  ASSERT_TRUE(h264.has_value());
  const auto& decoded = std::get<daemon_rec::VideoFormat>(*h264);
  EXPECT_EQ(decoded.width, 640u);
  EXPECT_EQ(decoded.sps.size(), 3u);
  EXPECT_EQ(decoded.pps.size(), 2u);
  EXPECT_TRUE(format(2, 4, 3, 2).has_value());
  EXPECT_FALSE(format(1, 4, 3, 2).has_value());
  EXPECT_FALSE(format(2, 0, 3, 2).has_value());
  EXPECT_FALSE(format(3, 0, 3, 2).has_value());
  EXPECT_FALSE(format(1, 0, 0, 2).has_value());
  EXPECT_FALSE(format(1, 0, 3, 0).has_value());
  EXPECT_FALSE(format(1, 0, 3, 2, 0).has_value());
  // The last length promises 9 bytes but 8 follow.
  Payload cut = Payload{}.u32(5).u8(1).u32(1).u32(1).u16(0).u16(3).zeros(3).u16(9).zeros(8);
  EXPECT_FALSE(decode_daemon_record(2, cut.bytes).has_value());
}

TEST(DaemonRecords, VideoFrame) {
  auto frame = [](uint8_t key, uint32_t length, size_t data) {
    Payload p = Payload{}.u64(1).u64(2).u32(3).u32(4).u8(key).u32(length).zeros(data);
    return decode_daemon_record(3, p.bytes);
  };
  // The length says 4 and 6 bytes follow: the frame takes 4 and the rest is ignored.
  auto decoded = frame(1, 4, 6);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<daemon_rec::VideoFrame>(*decoded), (daemon_rec::VideoFrame{1, 2, 3, 4, 1, Bytes(4)}));
  EXPECT_FALSE(frame(2, 4, 4).has_value());
  EXPECT_FALSE(frame(0, 0, 0).has_value());
  EXPECT_FALSE(frame(0, 5, 4).has_value());
  // The fixed fields take 8 + 8 + 4 + 4 + 1 + 4 = 29 bytes, so the length field is one byte short.
  EXPECT_FALSE(decode_daemon_record(3, Bytes(28)).has_value());
}

TEST(DaemonRecords, GenerationChangeSessionEndAndOtherKinds) {
  // Code 9 is past the last one, 6, and becomes 0. In the next case 6 itself is kept and the extra
  // byte is ignored.
  auto generation = decode_daemon_record(6, Payload{}.u32(12).u8(9).bytes);
  EXPECT_EQ(generation, DaemonRecord{(daemon_rec::GenerationChange{12, 0})});
  EXPECT_EQ(decode_daemon_record(6, Payload{}.u32(12).u8(6).u8(1).bytes), DaemonRecord{(daemon_rec::GenerationChange{12, 6})});
  // Reason 20 is above 14 and becomes 0, while the other two fields come through unchanged.
  EXPECT_EQ(decode_daemon_record(7, Payload{}.u16(20).u8(1).u16(0x0203).bytes),
            DaemonRecord{(daemon_rec::SessionEnd{0, 1, 0x0203})});
  EXPECT_EQ(decode_daemon_record(7, Payload{}.u16(14).u8(0).u16(0).bytes), DaemonRecord{(daemon_rec::SessionEnd{14, 0, 0})});
  EXPECT_FALSE(decode_daemon_record(7, Bytes(4)).has_value());
  EXPECT_FALSE(decode_daemon_record(6, Bytes(4)).has_value());
  for (uint8_t kind : {4, 5, 8, 9, 10, 14}) EXPECT_EQ(decode_daemon_record(kind, {}), DaemonRecord{daemon_rec::PassThrough{kind}});
  EXPECT_EQ(decode_daemon_record(0, {}), DaemonRecord{daemon_rec::UnknownKind{0}});
  EXPECT_EQ(decode_daemon_record(15, {}), DaemonRecord{daemon_rec::UnknownKind{15}});
  EXPECT_FALSE(decode_daemon_record(16, {}).has_value());
}

TEST(DaemonRecords, SessionEndDetail) {
  const std::pair<uint8_t, bool> high_bytes[] = {{0, false}, {1, true}, {6, true}, {7, false}};
  for (auto [high, marked] : high_bytes) {
    // Reason 5 with a detail of `high` followed by 0x42. Widening to uint32_t before the shift
    // keeps it out of signed int arithmetic.
    EXPECT_EQ(session_end_has_detail(uint32_t{high} << 24 | 0x00420005), marked) << int(high);
    bool flag = false;
    note_session_end_detail(flag, 7, Payload{}.u16(5).u8(0).u8(high).u8(0x42).bytes);
    EXPECT_EQ(flag, marked) << int(high);
  }
  bool flag = false;
  // The fourth byte is 1 in both payloads, which would mark a five-byte session end.
  note_session_end_detail(flag, 7, Payload{}.u16(5).u8(0).u8(1).u8(0).u8(0).bytes);
  note_session_end_detail(flag, 6, Payload{}.u16(5).u8(0).u8(1).u8(0).bytes);
  EXPECT_FALSE(flag) << "six bytes, or another kind, mark nothing";
  flag = true;
  note_session_end_detail(flag, 7, Payload{}.u16(5).u8(0).u8(0).u8(0).bytes);
  EXPECT_TRUE(flag) << "the cell is only ever set";
}

TEST(DaemonRecords, ChooseDisplay) {
  std::vector<DisplayEntry> displays = {{.id = 3}, {.id = 7}};
  EXPECT_EQ(choose_display(7, displays), 7u);
  EXPECT_EQ(choose_display(9, displays), 3u);
  EXPECT_EQ(choose_display(std::nullopt, displays), 3u);
  displays[1].primary = true;
  // Display 7 now wins the fallback although 3 is listed first; in the next case a listed wanted
  // id still beats the primary one.
  EXPECT_EQ(choose_display(9, displays), 7u);
  EXPECT_EQ(choose_display(3, displays), 3u);
  EXPECT_EQ(choose_display(3, {}), std::nullopt);
}

TEST(DaemonRecords, AudioChecks) {
  EXPECT_TRUE(check_audio_format(8000, 1).has_value());
  EXPECT_TRUE(check_audio_format(48000, 2).has_value());
  EXPECT_FALSE(check_audio_format(7999, 1).has_value());
  EXPECT_FALSE(check_audio_format(48001, 2).has_value());
  EXPECT_FALSE(check_audio_format(48000, 0).has_value());
  EXPECT_FALSE(check_audio_format(48000, 3).has_value());
  std::vector<float> samples(8, 0.5f);
  EXPECT_EQ(check_pcm_block(48000, 2, samples), 4u);
  EXPECT_FALSE(check_pcm_block(48000, 2, std::span(samples).first(7)).has_value());
  EXPECT_FALSE(check_pcm_block(96000, 2, samples).has_value());
  samples[5] = INFINITY;
  EXPECT_FALSE(check_pcm_block(48000, 2, samples).has_value());
  samples[5] = NAN;
  EXPECT_FALSE(check_pcm_block(48000, 2, samples).has_value());
  // Finite extremes: the largest values have an exponent one below all ones, while the smallest
  // subnormal and -0.0 have a zero exponent.
  for (float edge : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                     std::numeric_limits<float>::denorm_min(), -0.0f}) {
    samples[5] = edge;
    EXPECT_TRUE(all_samples_finite(samples)) << edge;
  }
  // A negative infinity in the last sample shows that the sign doesn't matter and that the scan
  // reaches the end of the block.
  samples[7] = -INFINITY;
  EXPECT_FALSE(all_samples_finite(samples));
}

}  // namespace
}  // namespace corvanta::desktop
