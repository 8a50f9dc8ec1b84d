// The engine's audio table with real workers: a clip recorded by the stand-in
// daemon is routed through the table as a host's stream would deliver it,
// and the workers play it through libopus and libasound into the file device.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/core/testing/payload.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"
#include "desktop/platform/engine/viewer_audio_table.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::viewer {
namespace {

using corvanta::testing::eventually;
using corvanta::testing::ScopedEnv;
using corvanta::testing::TempDir;

const HostKey kHost{"mesh", "peer"};

// A description of one display that offers sound (flags: accepted, display,
// audio).
Bytes description_payload(uint32_t stream_id, uint32_t generation, uint8_t flags = 0x25) {
  return desktop::testing::Payload{}
      .u16(2)
      .u8(flags)
      .u32(stream_id)
      .u32(generation)
      .u8(1)
      .u32(1)
      .u32(640)
      .u32(360)
      .f32(1.0f)
      .u8(1)
      .u8(1)
      .text("d")
      .bytes;
}

class AudioTableSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = home_ / "out.raw";
    corvanta::testing::write_file(home_ / ".asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" +
                                                           capture_.string() + "\" format \"raw\" }\n");
    auto recorded = audio::testing::record_audio_clip(CORVANTA_SIM, (home_ / "clip.bin").string(), 2);
    ASSERT_TRUE(recorded);
    clip_ = std::move(*recorded);
  }

  // Workers on the real libraries; `gate`, when given, holds each new
  // worker's thread back until it is set.
  AudioWorkerFactory factory(std::shared_future<void> gate = {}) {
    return [this, gate](const std::array<uint64_t, 3>& owner, std::shared_ptr<audio::AudioSequenceLedger> ledger) {
      audio::AudioWorkerStart start;
      start.owner = owner;
      start.admission = admission_;
      start.ledger = std::move(ledger);
      start.epoch = std::chrono::steady_clock::now();
      start.marker = marker_;
      if (gate.valid()) {
        start.start_thread = [gate](std::function<void()> body) {
          return start_named_thread("viewer-audio", [gate, body] {
            gate.wait();
            body();
          });
        };
      }
      return audio::spawn_audio_workers(std::move(start));
    };
  }

  void route(ViewerAudioTable& table, const AudioStreamIdentity& stream, uint8_t kind, const Bytes& payload) {
    const DesktopRecord record{kind, payload};
    table.route_audio_record(AudioRouted{kHost, stream, &record});
  }
  // The description and format of the clip's stream.
  void announce(ViewerAudioTable& table, const AudioStreamIdentity& stream) {
    route(table, stream, 1, description_payload(clip_.stream_id, clip_.generation));
    route(table, stream, 8, clip_.format);
  }
  // Hands packets over as the worker's queue takes them.
  void feed(ViewerAudioTable& table, const AudioStreamIdentity& stream, size_t from, size_t count) {
    for (size_t i = from; i < from + count && i < clip_.packets.size(); ++i) {
      route(table, stream, 9, clip_.packets[i]);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  }
  audio::AudioWorkerSnapshot snapshot(const ViewerAudioTable& table) {
    return audio::audio_worker_snapshot(*table.entry(kHost)->worker);
  }

  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().c_str()};
  std::filesystem::path capture_;
  audio::testing::RecordedClip clip_;
  std::shared_ptr<audio::AudioAdmission> admission_ = std::make_shared<audio::AudioAdmission>();
  std::shared_ptr<const void> marker_ = std::make_shared<int>(0);
};

TEST_F(AudioTableSimTest, FormatsStartAndRestartTheWorkerAndPacketsReachTheDevice) {
  ViewerAudioTable table(factory(), std::nullopt);
  const AudioStreamIdentity stream{std::make_shared<const SessionToken>(), 1};

  // A packet before any format has nowhere to go.
  route(table, stream, 9, clip_.packets[0]);
  table.update_host_audio(kHost, stream, 1, true, true, false);
  ASSERT_TRUE(table.entry(kHost));
  EXPECT_FALSE(table.entry(kHost)->worker);

  announce(table, stream);
  table.update_host_audio(kHost, stream, 1, true, true, false);
  ASSERT_TRUE(table.entry(kHost)->worker);
  EXPECT_EQ(table.entry(kHost)->output_state, 1);
  EXPECT_TRUE(table.entry(kHost)->started);
  feed(table, stream, 0, 30);
  ASSERT_TRUE(eventually([&] { return snapshot(table).frames_played > 0; }));
  EXPECT_TRUE(eventually([&] { return std::filesystem::file_size(capture_) > 0; })) << "sound reached the device";

  // A second format restarts the worker with it.
  route(table, stream, 8, clip_.format);
  EXPECT_FALSE(table.entry(kHost)->sink);
  EXPECT_TRUE(table.entry(kHost)->restart_needed);
  table.update_host_audio(kHost, stream, 1, true, true, false);
  EXPECT_EQ(table.entry(kHost)->sink_sequence, 2u);
  EXPECT_EQ(table.entry(kHost)->output_state, 1);
  const uint64_t decoded = snapshot(table).packets_decoded;
  feed(table, stream, 30, 10);
  // All of them, so that none is still on its way when the format goes bad.
  EXPECT_TRUE(eventually([&] { return snapshot(table).packets_decoded >= decoded + 10; }))
      << snapshot(table).packets_decoded << " decoded, " << decoded << " before";

  // An invalid format silences the host until a valid one arrives.
  route(table, stream, 8, Bytes{1, 2, 3});
  table.update_host_audio(kHost, stream, 1, true, true, false);
  EXPECT_FALSE(table.entry(kHost)->sink);
  const uint64_t silent = snapshot(table).packets_decoded;
  feed(table, stream, 40, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(snapshot(table).packets_decoded, silent);
  route(table, stream, 8, clip_.format);
  table.update_host_audio(kHost, stream, 1, true, true, false);
  EXPECT_EQ(table.entry(kHost)->output_state, 1);
  feed(table, stream, 45, 10);
  EXPECT_TRUE(eventually([&] { return snapshot(table).packets_decoded > silent; }));

  // Sound off holds the output; muting is passed on with it.
  table.update_host_audio(kHost, stream, 1, false, true, true);
  EXPECT_EQ(table.entry(kHost)->output_state, 0);
  EXPECT_TRUE(table.entry(kHost)->muted);
  table.retire_host_audio(kHost);
  ASSERT_EQ(table.retiring().size(), 1u);
  ASSERT_TRUE(eventually([&] { return table.retiring()[0].worker.thread_finished(); }));
  EXPECT_EQ(audio_worker_status(table.retiring()[0].worker).state, 2) << "cleared on its way out";
  table.take_retiring()[0].worker.join();
}

TEST_F(AudioTableSimTest, WithTheSoundPreferenceOffNoSinkOpensWhateverTheMuteFlag) {
  ViewerAudioTable table(factory(), std::nullopt);
  const AudioStreamIdentity stream{std::make_shared<const SessionToken>(), 1};
  announce(table, stream);
  for (bool muted : {false, true}) {
    table.update_host_audio(kHost, stream, 1, false, true, muted);
    EXPECT_FALSE(table.entry(kHost)->worker);
    EXPECT_FALSE(table.entry(kHost)->sink);
    EXPECT_FALSE(table.entry(kHost)->started);
  }
  table.update_host_audio(kHost, stream, 1, true, true, false);
  ASSERT_TRUE(table.entry(kHost)->sink) << "the preference turned on opens it";
  table.retire_host_audio(kHost);
  ASSERT_TRUE(eventually([&] { return table.retiring()[0].worker.thread_finished(); }));
  table.take_retiring()[0].worker.join();
}

TEST_F(AudioTableSimTest, ANewStreamRetiresTheOldWorkerAndOnlyAFailedClearIsRemembered) {
  auto retirer = audio::spawn_audio_retirer();
  ASSERT_TRUE(retirer);
  auto [sender, thread] = std::move(*retirer);
  ViewerAudioTable table(factory(), std::move(sender));
  const AudioStreamIdentity first{std::make_shared<const SessionToken>(), 1};
  announce(table, first);
  table.update_host_audio(kHost, first, 1, true, true, false);
  ASSERT_TRUE(table.entry(kHost)->worker);

  // The new stream's first record retires the old worker before anything else.
  const AudioStreamIdentity second{std::make_shared<const SessionToken>(), 2};
  route(table, second, 1, description_payload(clip_.stream_id, clip_.generation));
  ASSERT_EQ(table.retiring().size(), 1u);
  EXPECT_FALSE(table.entry(kHost)->worker);
  EXPECT_TRUE(table.entry(kHost)->stream == second);

  // Once its thread ended cleanly it goes to the retirement thread; silence is
  // known.
  ASSERT_TRUE(eventually([&] {
    table.sweep_retiring_audio();
    return table.retiring().empty();
  }));
  EXPECT_FALSE(table.audio_clear_failed());

  // A worker whose device clear failed is still handed on, but the table
  // remembers.
  route(table, second, 8, clip_.format);
  table.update_host_audio(kHost, second, 1, true, true, false);
  ASSERT_TRUE(table.entry(kHost)->worker);
  std::shared_ptr<audio::AudioWorkerState> state = table.entry(kHost)->worker->state();
  table.retire_host_audio(kHost);
  ASSERT_TRUE(eventually([&] { return table.retiring()[0].worker.thread_finished(); }));
  audio::abandon_audio_worker(*state);  // as if its device had refused the clear
  ASSERT_TRUE(eventually([&] {
    table.sweep_retiring_audio();
    return table.retiring().empty();
  }));
  EXPECT_TRUE(table.audio_clear_failed());
  { auto last = table.take_retire_sender(); }
  EXPECT_TRUE(thread.join()) << "the retirer reports the worker that may have left sound";
}

TEST_F(AudioTableSimTest, AWorkerOfAnotherAudioGenerationIsRetiredAndReplaced) {
  ViewerAudioTable table(factory(), std::nullopt);
  const AudioStreamIdentity stream{std::make_shared<const SessionToken>(), 1};
  announce(table, stream);
  table.update_host_audio(kHost, stream, 1, true, true, false);
  ASSERT_TRUE(table.entry(kHost)->worker);

  // Sound toggled off and on again raises the audio generation: the old worker retires.
  table.update_host_audio(kHost, stream, 2, true, true, false);
  ASSERT_EQ(table.retiring().size(), 1u);
  EXPECT_FALSE(table.entry(kHost)->worker);
  EXPECT_FALSE(table.audio_clear_failed()) << "a stale worker is no failed clear";
  ASSERT_TRUE(eventually([&] { return table.retiring()[0].worker.thread_finished(); }));
  table.update_host_audio(kHost, stream, 2, true, true, false);
  ASSERT_TRUE(table.entry(kHost)->worker);
  EXPECT_EQ(table.entry(kHost)->output_state, 1);
  table.retire_host_audio(kHost);
  for (auto& slot : table.take_retiring()) slot.worker.join();
}

TEST_F(AudioTableSimTest, SoundWaitsUntilTheRetiringWorkerConfirmedItsClear) {
  std::promise<void> gate;
  ViewerAudioTable held_back(factory(gate.get_future().share()), std::nullopt);
  const AudioStreamIdentity first{std::make_shared<const SessionToken>(), 1};
  announce(held_back, first);
  held_back.update_host_audio(kHost, first, 1, true, true, false);
  ASSERT_TRUE(held_back.entry(kHost)->worker);

  const AudioStreamIdentity second{std::make_shared<const SessionToken>(), 2};
  announce(held_back,
           second);  // retires the first worker, whose thread has not run yet
  ASSERT_EQ(held_back.retiring().size(), 1u);
  held_back.update_host_audio(kHost, second, 1, true, true, false);
  EXPECT_NE(held_back.entry(kHost)->output_state, 1) << "sound stays off while the old output may still play";

  gate.set_value();
  ASSERT_TRUE(eventually([&] { return held_back.retiring()[0].worker.thread_finished(); }));
  held_back.update_host_audio(kHost, second, 1, true, true, false);
  EXPECT_EQ(held_back.entry(kHost)->output_state, 1);
  held_back.retire_host_audio(kHost);
  for (auto& slot : held_back.take_retiring()) slot.worker.join();
}

}  // namespace
}  // namespace corvanta::viewer
