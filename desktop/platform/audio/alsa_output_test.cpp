/*
 * Exercises the ALSA wrapper and the output built on it against a fake device whose entry points
 * return scripted results, so that xruns, full buffers and failed repairs come on demand. The
 * first tests drive the alsa_ functions directly. The fixture then opens a stream, binds a key and
 * applies a format, in the order a real output needs, and checks how much is written and which
 * position is reported. The last test loads the real system library but opens no device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "desktop/platform/audio/alsa_pcm.hpp"
#include "desktop/platform/audio/audio_output.hpp"
#include "desktop/platform/audio/testing/fake_alsa.hpp"

namespace corvanta::viewer::audio {
namespace {

using testing::FakePcm;
using testing::fake_alsa_api;

// The budget becomes frames, then microseconds, then is clamped. 1 << 20 bytes of stereo float are
// 131072 frames, about 2.7 s, cut to 200000. 256 bytes of mono at 8000 Hz are 64 frames, exactly
// 8000 us. 16 bytes are 4 frames, about 83 us, raised to 1000.
TEST(AlsaPcm, AsksForTheLatencyOfTheBudgetWithinItsBounds) {
  struct Case {
    uint64_t budget;
    uint32_t rate;
    uint8_t channels;
    unsigned latency;
  };
  const Case cases[] = {{1 << 20, 48000, 2, 200000}, {256, 8000, 1, 8000}, {16, 48000, 1, 1000}};
  for (const Case& c : cases) {
    FakePcm device;
    // Two frames fit even the 16-byte budget, so the check of the device buffer against the budget
    // does not refuse the open.
    device.buffer_size = 2;
    AlsaApi api = fake_alsa_api(device);
    ASSERT_TRUE(alsa_open(api, c.rate, c.channels, c.budget)) << c.budget;
    EXPECT_EQ(device.latency_us, c.latency) << c.budget;
    EXPECT_EQ(device.format, 14);
    EXPECT_EQ(device.access, 3);
    EXPECT_EQ(device.stream, 0);
    EXPECT_EQ(device.mode, 1) << "never blocks";
    EXPECT_EQ(api.channels(), c.channels);
  }
}

TEST(AlsaPcm, RefusesBadFormatsAndDeviceBuffersBeyondTheBudget) {
  FakePcm device;
  AlsaApi api = fake_alsa_api(device);
  EXPECT_EQ(alsa_open(api, 7999, 2, 1 << 20).error(), AlsaError::InvalidInput);
  EXPECT_EQ(alsa_open(api, 48000, 3, 1 << 20).error(), AlsaError::InvalidInput);
  // One stereo float frame takes 8 bytes, so a budget of 7 cannot hold a single frame.
  EXPECT_EQ(alsa_open(api, 48000, 2, 7).error(), AlsaError::InvalidInput);
  // Bad input is refused before the device is touched.
  EXPECT_EQ(device.opens, 0);

  // One frame too many: 4801 * 8 bytes is 38408, against a budget of 38400. The device was opened
  // to learn its buffer size, so it has to be closed again.
  device.buffer_size = 4801;
  EXPECT_EQ(alsa_open(api, 48000, 2, 4800 * 8).error(), AlsaError::NotConfigured);
  EXPECT_FALSE(api.is_open());
  EXPECT_EQ(device.closes, 1);

  device.open_result = -ENOENT;
  EXPECT_EQ(alsa_open(api, 48000, 2, 1 << 20).error(), AlsaError::DeviceFailed);
}

TEST(AlsaPcm, WritesNeverWaitAndXrunsAreRepaired) {
  FakePcm device;
  AlsaApi api = fake_alsa_api(device);
  // Twenty interleaved samples are 10 stereo frames, the count passed to the writes that should be
  // accepted.
  std::vector<float> samples(20, 0.5f);
  EXPECT_EQ(alsa_write(api, samples, 10).error(), AlsaError::DeviceFailed) << "no stream";
  ASSERT_TRUE(alsa_open(api, 48000, 2, 1 << 20));

  // The scripted results answer the next three writes in turn: a full device, an xrun, and a
  // partial write of 7 of the 10 frames.
  device.write_script = {-EAGAIN, -EPIPE, 7};
  EXPECT_EQ(alsa_write(api, samples, 10), 0u) << "a full device is not an error";
  EXPECT_EQ(alsa_write(api, samples, 10).error(), AlsaError::XrunRepaired);
  EXPECT_EQ(device.prepares, 1);
  EXPECT_TRUE(api.is_open());
  EXPECT_EQ(alsa_write(api, samples, 10), 7u);

  EXPECT_EQ(alsa_write(api, samples, 9).error(), AlsaError::InvalidInput) << "samples are not 9 frames";
  samples[3] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(alsa_write(api, samples, 10).error(), AlsaError::InvalidInput);
  EXPECT_EQ(device.frames_accepted, 7u) << "nothing refused reached the device";

  samples[3] = 0;
  // An xrun whose repair fails as well ends the stream, unlike the repaired one above.
  device.write_script = {-EPIPE};
  device.prepare_result = -EIO;
  EXPECT_EQ(alsa_write(api, samples, 10).error(), AlsaError::DeviceFailed);
  EXPECT_FALSE(api.is_open());

  // The failed repair closed the stream, so it must be opened anew. Opening does not call prepare,
  // which is why it succeeds while prepare_result still holds the error.
  ASSERT_TRUE(alsa_open(api, 48000, 2, 1 << 20));
  device.prepare_result = 0;
  device.avail_script = {-EPIPE, static_cast<long>(device.buffer_size) + 1};
  EXPECT_EQ(alsa_queued_frames(api).error(), AlsaError::XrunRepaired);
  EXPECT_EQ(alsa_queued_frames(api).error(), AlsaError::DeviceFailed) << "more available than the buffer holds";
  EXPECT_FALSE(api.is_open());
}

class AudioOutputTest : public ::testing::Test {
 protected:
  // The last word is the generation. Tests change it alone to show that a key must match as a
  // whole.
  static constexpr AudioStreamKey kKey{1, 2, 3, 4};

  // Opening the device and configuring the output are separate steps that must agree on rate,
  // channels and budget, because configure only records the format and does not touch the device.
  AudioOutput open_output(uint64_t budget) {
    AudioOutput output(fake_alsa_api(device_), std::chrono::steady_clock::now());
    EXPECT_TRUE(alsa_open(output.api(), 48000, 2, budget));
    output.bind(kKey);
    output.configure(48000, 2, 128, budget);
    return output;
  }

  FakePcm device_;
};

TEST_F(AudioOutputTest, WritesOnlyWhatTheBudgetLeavesRoomFor) {
  device_.buffer_size = 1200;
  // The budget equals 1200 stereo frames. With 1000 queued there is room for 200 of the block's
  // 500; once the queue is empty the whole block fits and the position moves from 200 to 700.
  AudioOutput output = open_output(1200 * 8);
  device_.queued = 1000;
  std::vector<float> block(500 * 2, 0.25f);
  auto written = output_write_block(output, kKey, block);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->frames, 200u);
  EXPECT_EQ(written->position_before, 0u);
  EXPECT_EQ(output.frames_written(), 200u);

  device_.queued = 0;
  written = output_write_block(output, kKey, block);
  EXPECT_EQ(written->position_before, 200u);
  EXPECT_EQ(output.frames_written(), 700u);

  EXPECT_EQ(output_write_block(output, AudioStreamKey{1, 2, 3, 5}, block).error(), AlsaError::WrongStream);
  // Three samples do not make whole stereo frames.
  EXPECT_EQ(output_write_block(output, kKey, std::vector<float>(3)).error(), AlsaError::InvalidInput);
  device_.write_script = {1000};
  device_.queued = 0;
  EXPECT_EQ(output_write_block(output, kKey, block).error(), AlsaError::DeviceFailed) << "more than asked for";
  EXPECT_FALSE(output.api().is_open());
}

TEST_F(AudioOutputTest, PlayPositionIsWhatWasWrittenLessTheDeviceDelay) {
  AudioOutput output = open_output(1 << 20);
  // 960 frames written less 300 still in the device puts the play position at 660.
  ASSERT_TRUE(output_write_block(output, kKey, std::vector<float>(2 * 960, 0.1f)));
  device_.delay = 300;
  auto position = output_play_position(output);
  ASSERT_TRUE(position);
  EXPECT_DOUBLE_EQ(position->frames, 660.0);

  device_.delay_script = {-EPIPE};
  EXPECT_DOUBLE_EQ(output_play_position(output)->frames, 960.0) << "a repaired xrun counts as no delay";
  device_.delay = -1;
  EXPECT_EQ(output_play_position(output).error(), AlsaError::DeviceFailed);

  AudioOutput unbound(fake_alsa_api(device_), std::chrono::steady_clock::now());
  EXPECT_EQ(output_play_position(unbound).error(), AlsaError::NotConfigured);
}

TEST_F(AudioOutputTest, MutingAndRebindingDiscardTheDeviceQueue) {
  // Written frames stay queued in the fake, so the drops below have something to discard.
  device_.plays_instantly = false;
  AudioOutput output = open_output(1 << 20);
  std::vector<float> block(2 * 100, 0.1f);
  ASSERT_TRUE(output_write_block(output, kKey, block));
  ASSERT_EQ(device_.queued, 100);
  ASSERT_TRUE(output_set_muted(output, true));
  EXPECT_EQ(device_.queued, 0) << "muting drops at once";
  EXPECT_EQ(device_.drops, 1);
  EXPECT_EQ(output_write_block(output, kKey, block)->frames, 0u) << "nothing is written while muted";
  ASSERT_TRUE(output_set_muted(output, true));
  EXPECT_EQ(device_.drops, 1) << "unchanged";
  // Unmuting drains too, so the count of drops rises on both changes of state but not on a
  // repeated request.
  ASSERT_TRUE(output_set_muted(output, false));
  EXPECT_EQ(device_.drops, 2);

  // Rebinding keeps the applied format, so the new key can write straight away while the old one
  // is refused.
  constexpr AudioStreamKey kNext{1, 2, 3, 9};
  ASSERT_TRUE(output_rebind(output, kNext));
  EXPECT_EQ(device_.drops, 3);
  EXPECT_EQ(output_write_block(output, kKey, block).error(), AlsaError::WrongStream);
  EXPECT_EQ(output_write_block(output, kNext, block)->frames, 100u);
}

TEST(AlsaLibrary, LoadsTheSystemLibraryAndRefusesAMissingOne) {
  EXPECT_FALSE(load_alsa("default", "libasound-missing.so.2"));
  EXPECT_FALSE(load_alsa("default", "libopus.so.0")) << "a library without the entry points";
  // Loading resolves entry points without opening a PCM, so this needs libasound installed but no
  // sound card.
  auto api = load_alsa("default");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->device(), "default");
  EXPECT_FALSE(api->is_open());
}

}  // namespace
}  // namespace corvanta::viewer::audio
