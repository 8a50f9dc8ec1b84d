/*
 * Runs the Opus wrapper against the installed library. A tone is encoded through the function
 * table load_opus returns, then decoded by a decoder built on that same table. The refusal cases
 * check both loading and decoder creation.
 */
#include "src/viewer/audio/opus_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvanta::viewer::audio {
namespace {

constexpr int kOpusApplicationAudio = 2049;

// A 20 ms stereo tone encoded with libopus' own encoder.
std::vector<uint8_t> encoded_tone(const OpusApi& api) {
  int error = 0;
  OpusEncoderHandle* encoder = api.encoder_create(48000, 2, kOpusApplicationAudio, &error);
  EXPECT_EQ(error, 0);
  std::vector<float> pcm(2 * 960);
  for (size_t i = 0; i < 960; ++i) pcm[2 * i] = pcm[2 * i + 1] = 0.3f * std::sin(i * 0.06f);
  std::vector<uint8_t> packet(4000);
  int32_t length = api.encode_float(encoder, pcm.data(), 960, packet.data(), static_cast<int32_t>(packet.size()));
  api.encoder_destroy(encoder);
  EXPECT_GT(length, 0);
  // An encoder error is negative and would become a huge size, so it gives an empty packet.
  packet.resize(static_cast<size_t>(std::max(length, 0)));
  return packet;
}

TEST(OpusCodec, DecodesATwentyMillisecondStereoFrame) {
  auto api = load_opus(kOpusLibrary);
  ASSERT_TRUE(api) << api.error();
  auto decoder = opus_decoder_new(*api, 48000, 2);
  ASSERT_TRUE(decoder);
  auto samples = opus_decode(*decoder, encoded_tone(**api));
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 1920u);
  // Room for the longest Opus packet, 120 ms: 5760 samples for each of 2 channels, whatever this
  // frame needed.
  EXPECT_EQ(samples->capacity(), 11520u);

  const uint8_t broken[] = {0x03};  // a multi-frame packet without its frame count
  EXPECT_FALSE(opus_decode(*decoder, broken));
}

TEST(OpusCodec, RefusesMissingLibrariesAndUnsupportedRates) {
  auto missing = load_opus("libopus-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libopus-missing.so.0"), std::string::npos) << missing.error();
  // This is a real library without the Opus functions, so the error must name the missing symbol.
  auto wrong = load_opus("libasound.so.2");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("opus_decoder_create"), std::string::npos) << wrong.error();

  auto api = load_opus(kOpusLibrary);
  ASSERT_TRUE(api);
  EXPECT_FALSE(opus_decoder_new(*api, 44100, 2));
  EXPECT_FALSE(opus_decoder_new(*api, 48000, 3));
}

}  // namespace
}  // namespace corvanta::viewer::audio
