// A recorded Opus clip played by an audio worker through the real libraries:
// frames written to ALSA land in a capture file through the file plugin.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/core/audio_records.hpp"
#include "desktop/platform/audio/audio_workers.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::viewer::audio {
namespace {

using corvanta::testing::eventually;
using corvanta::testing::ScopedEnv;
using corvanta::testing::TempDir;

// The null device reports no delay at all, so the frame being heard would
// always be the one not written yet. A fixed delay on top of the real answer
// puts the audible frame inside what was written.
constexpr long kShimDelay = 960;
AlsaEntryPoints real_entry;

std::optional<AlsaApi> alsa_with_delay(const std::string& device) {
  auto api = load_alsa(device);
  if (!api) return std::nullopt;
  real_entry = api->entry();
  AlsaEntryPoints entry = real_entry;
  entry.delay = [](AlsaPcm* pcm, long* frames) {
    int result = real_entry.delay(pcm, frames);
    if (result >= 0) *frames += kShimDelay;
    return result;
  };
  return std::move(*api).rewired(entry);
}

class AudioPlaybackSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = home_ / "out.raw";
    corvanta::testing::write_file(home_ / ".asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" +
                                                           capture_.string() + "\" format \"raw\" }\n");
    auto recorded = testing::record_audio_clip(CORVANTA_SIM, (home_ / "clip.bin").string(), 2);
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->packets.size(), 100u);
    clip_ = std::move(*recorded);
  }

  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().c_str()};
  std::filesystem::path capture_;
  testing::RecordedClip clip_;
};

TEST_F(AudioPlaybackSimTest, AWorkerPlaysARecordedClipIntoTheDevice) {
  auto format = desktop::decode_audio_format(clip_.format);
  ASSERT_TRUE(format);
  ASSERT_TRUE(format->opus);

  // Every 20 ms stereo packet is 1920 samples.
  auto opus = load_opus(kOpusLibrary);
  ASSERT_TRUE(opus);
  auto decoder = opus_decoder_new(*opus, format->sample_rate, format->channels);
  ASSERT_TRUE(decoder);
  for (size_t i = 0; i < clip_.packets.size(); ++i) {
    auto packet = desktop::decode_audio_packet(clip_.packets[i]);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->media_time, i * 20000);
    ASSERT_EQ(packet->frames.size(), 1u);
    EXPECT_EQ(opus_decode(*decoder, packet->frames[0]).value_or(std::vector<float>{}).size(), 1920u) << i;
  }

  AudioWorkerStart start = testing::standalone_worker_start({7, 8, clip_.stream_id});
  start.backends.load_alsa = alsa_with_delay;
  auto worker = spawn_audio_workers(std::move(start));
  ASSERT_TRUE(worker) << worker.error().text();

  auto held = accept_audio_format(*worker, {7, 8}, {clip_.stream_id, 1, clip_.generation}, clip_.format);
  ASSERT_TRUE(held);
  auto ticket = ledger_advance(*worker, *held, 1, kHoldPlay);
  ASSERT_TRUE(ticket);
  for (const auto& packet : clip_.packets) {
    ASSERT_TRUE(eventually([&] { return submit_audio_packet(*worker, *ticket, packet).has_value(); }));
  }
  constexpr uint64_t kFrames = 100 * 960;
  AudioWorkerSnapshot seen;
  ASSERT_TRUE(eventually([&] {
    seen = audio_worker_snapshot(*worker);
    return seen.frames_played == kFrames || seen.failure;
  }));
  EXPECT_FALSE(seen.failure);
  EXPECT_EQ(seen.packets_decoded, 100u);
  ASSERT_TRUE(seen.clock);
  // The audible frame is the shim's delay behind the last written, on the
  // packets' own timeline (20000 µs apart from 0).
  EXPECT_NEAR(seen.clock->media_time_us, (kFrames - kShimDelay) / 48000.0 * 1e6, 1e-3);
  EXPECT_GT(seen.clock->at.as_seconds(), 0.0);

  close_audio_worker(*worker);
  EXPECT_FALSE(worker->join());
  EXPECT_EQ(audio_worker_snapshot(*worker).status.kind, 2) << "the device was left silent";
  EXPECT_EQ(std::filesystem::file_size(capture_), kFrames * 2 * sizeof(float));
}

}  // namespace
}  // namespace corvanta::viewer::audio
