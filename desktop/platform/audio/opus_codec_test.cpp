/*
 * Checks the Opus wrapper against the installed libopus: one encoded tone frame decodes to the
 * expected size, and bad frames, libraries, rates and channel counts are refused.
 */
#include "desktop/platform/audio/opus_codec.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "desktop/platform/audio/testing/audio_payloads.hpp"

namespace corvanta::viewer::audio {
namespace {

TEST(OpusCodec, DecodesATwentyMillisecondStereoFrame) {
  auto api = load_opus(kOpusLibrary);
  ASSERT_TRUE(api) << api.error();
  auto decoder = opus_decoder_new(*api, 48000, 2);
  ASSERT_TRUE(decoder);
  auto frames = testing::opus_tone_frames(**api, 1);
  ASSERT_EQ(frames.size(), 1u);
  auto samples = opus_decode(*decoder, frames[0]);
  ASSERT_TRUE(samples);
  // 20 ms at 48 kHz is 960 samples for each of two channels; the capacity stays at 2 × 5760.
  EXPECT_EQ(samples->size(), 1920u);
  EXPECT_EQ(samples->capacity(), 11520u);

  const uint8_t broken[] = {0x03};  // a multi-frame packet without its frame count
  EXPECT_FALSE(opus_decode(*decoder, broken));
}

TEST(OpusCodec, RefusesMissingLibrariesAndUnsupportedRates) {
  auto missing = load_opus("libopus-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libopus-missing.so.0"), std::string::npos) << missing.error();
  // This library opens but has no Opus symbols, so the error names the first one looked up.
  auto wrong = load_opus("libasound.so.2");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("opus_decoder_create"), std::string::npos) << wrong.error();

  auto api = load_opus(kOpusLibrary);
  ASSERT_TRUE(api);
  // Opus has no 44.1 kHz mode, and a plain decoder takes one or two channels.
  EXPECT_FALSE(opus_decoder_new(*api, 44100, 2));
  EXPECT_FALSE(opus_decoder_new(*api, 48000, 3));
}

}  // namespace
}  // namespace corvanta::viewer::audio
