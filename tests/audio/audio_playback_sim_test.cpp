// A recorded Opus clip played by an audio worker through the real libraries:
// frames written to ALSA land in a capture file through the file plugin.

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "core/desktop/audio_records.hpp"
#include "src/viewer/audio/audio_workers.hpp"
#include "tests/support/eventually.hpp"

extern char** environ;

namespace corvanta::viewer::audio {
namespace {

using corvanta::testing::eventually;
using corvanta::testing::ScopedEnv;
using corvanta::testing::TempDir;

struct Record {
  uint8_t kind;
  desktop::Bytes payload;
};

std::vector<Record> records_in(const std::string& bytes) {
  std::vector<Record> out;
  size_t at = 0;
  while (at + 5 <= bytes.size()) {
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint32_t length = uint32_t{u8(at + 1)} << 24 | uint32_t{u8(at + 2)} << 16 | uint32_t{u8(at + 3)} << 8 | u8(at + 4);
    if (at + 5 + length > bytes.size()) break;
    out.push_back({u8(at), desktop::Bytes(bytes.begin() + at + 5, bytes.begin() + at + 5 + length)});
    at += 5 + length;
  }
  return out;
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    ASSERT_EQ(run({CORVANTA_SIM, "desktop", "record", "--audio", "--seconds=2", "--output=" + (home_ / "clip.bin").string()}),
              0);
    records_ = records_in(corvanta::testing::read_file(home_ / "clip.bin").value_or(""));
    ASSERT_EQ(records_.size(), 101u);
  }

  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().c_str()};
  std::filesystem::path capture_;
  std::vector<Record> records_;
};

TEST_F(AudioPlaybackSimTest, AWorkerPlaysARecordedClipIntoTheDevice) {
  auto format = desktop::decode_audio_format(records_[0].payload);
  ASSERT_TRUE(format);
  ASSERT_TRUE(format->opus);
  auto first = desktop::decode_audio_packet(records_[1].payload);
  ASSERT_TRUE(first);

  // Every 20 ms stereo packet is 1920 samples.
  auto opus = load_opus(kOpusLibrary);
  ASSERT_TRUE(opus);
  auto decoder = opus_decoder_new(*opus, format->sample_rate, format->channels);
  ASSERT_TRUE(decoder);
  for (size_t i = 1; i < records_.size(); ++i) {
    auto packet = desktop::decode_audio_packet(records_[i].payload);
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->frames.size(), 1u);
    EXPECT_EQ(opus_decode(*decoder, packet->frames[0]).value_or(std::vector<float>{}).size(), 1920u) << i;
  }

  const std::array<uint64_t, 3> owner = {7, 8, first->stream_id};
  AudioWorkerStart start;
  start.owner = owner;
  start.admission = std::make_shared<AudioAdmission>();
  start.ledger = std::make_shared<AudioSequenceLedger>(owner);
  start.epoch = std::chrono::steady_clock::now();
  start.marker = std::make_shared<int>(0);
  start.backends.load_alsa = alsa_with_delay;
  auto worker = spawn_audio_workers(std::move(start));
  ASSERT_TRUE(worker) << worker.error().text();

  auto held = accept_audio_format(*worker, {7, 8}, {first->stream_id, 1, first->generation}, records_[0].payload);
  ASSERT_TRUE(held);
  auto ticket = ledger_advance(*worker, *held, 1, kHoldPlay);
  ASSERT_TRUE(ticket);
  for (size_t i = 1; i < records_.size(); ++i) {
    ASSERT_TRUE(eventually([&] { return submit_audio_packet(*worker, *ticket, records_[i].payload).has_value(); }));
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
