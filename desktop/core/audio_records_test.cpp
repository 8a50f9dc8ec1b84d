/*
 * Feeds hand-built payloads to the two audio decoders and checks both accepted values and
 * refusals. Two helpers write the fixed header fields and each test appends the variable bytes, so
 * a single changed argument or missing byte can break one rule.
 */
#include "desktop/core/audio_records.hpp"

#include <gtest/gtest.h>

#include "desktop/core/testing/payload.hpp"

namespace corvanta::desktop {
namespace {

using testing::Payload;

Payload format_payload(uint8_t codec, uint32_t rate, uint8_t channels, uint32_t frame_samples, uint16_t extra_length) {
  return Payload{}.u32(7).u8(codec).u32(rate).u8(channels).u32(frame_samples).u16(extra_length);
}

TEST(AudioFormatRecord, DecodesTheSmallestFormatAndRefusesEachBrokenField) {
  // The fixed fields take 4 + 1 + 4 + 1 + 4 + 2 = 16 bytes, so one extra byte gives the 17 checked
  // below.
  auto smallest = format_payload(2, 48000, 2, 960, 1).u8(0xAB);
  ASSERT_EQ(smallest.bytes.size(), 17u);
  auto format = decode_audio_format(smallest.bytes);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, (AudioFormat{.extra = {0xAB}, .stream = 7, .sample_rate = 48000, .frame_samples = 960,
                                  .opus = true, .channels = 2}));

  auto plain_codec = decode_audio_format(format_payload(1, 8000, 1, 1, 2).u16(0x0102).u8(9).bytes);
  ASSERT_TRUE(plain_codec) << "trailing bytes are ignored";
  EXPECT_FALSE(plain_codec->opus);
  EXPECT_EQ(plain_codec->extra, (Bytes{1, 2}));

  // Rates 7999 and 48001, channel counts 0 and 3 and frame sizes 0 and 4097 lie just outside the
  // accepted ranges; the last two entries declare more extra bytes than follow.
  const Payload broken[] = {
      format_payload(2, 48000, 2, 960, 0).u8(0xAB),  format_payload(2, 7999, 2, 960, 1).u8(0),
      format_payload(2, 48001, 2, 960, 1).u8(0),     format_payload(2, 48000, 0, 960, 1).u8(0),
      format_payload(2, 48000, 3, 960, 1).u8(0),     format_payload(2, 48000, 2, 0, 1).u8(0),
      format_payload(2, 48000, 2, 4097, 1).u8(0),    format_payload(3, 48000, 2, 960, 1).u8(0),
      format_payload(2, 48000, 2, 960, 2).u8(0),     format_payload(2, 48000, 2, 960, 1),
  };
  for (const auto& payload : broken) EXPECT_FALSE(decode_audio_format(payload.bytes)) << ::testing::PrintToString(payload.bytes);
}

Payload packet_header(uint8_t count) { return Payload{}.u64(5).u64(20000).u32(1).u32(2).u8(count); }

TEST(AudioPacketRecord, DecodesFramesInOrderAndRefusesBrokenLayouts) {
  auto packet = decode_audio_packet(packet_header(2).u16(1).u16(2).u8(0x11).u8(0x21).u8(0x22).u8(0xFF).bytes);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (AudioPacket{.frames = {{0x11}, {0x21, 0x22}}, .sequence = 5, .media_time = 20000,
                                  .stream_id = 1, .generation = 2}));

  // Nine one-byte frames with all their lengths and data present, so the limit of eight is the
  // reason for the refusal.
  Payload nine = packet_header(9);
  for (int i = 0; i < 9; ++i) nine.u16(1);
  nine.zeros(9);
  const Payload broken[] = {
      packet_header(1).drop_last(), nine,  packet_header(0),
      packet_header(1).u16(0).u8(1),     packet_header(2).u16(1).u16(2).u8(1).u8(2),
      packet_header(2).u16(1),
  };
  for (const auto& payload : broken) EXPECT_FALSE(decode_audio_packet(payload.bytes)) << ::testing::PrintToString(payload.bytes);
}

}  // namespace
}  // namespace corvanta::desktop
