// One audio worker playing 10 s of a recorded 48 kHz stereo clip into the
// ALSA file plugin over the null device, against a plain loop in the same run
// that decodes the same packets with libopus and writes them with
// snd_pcm_writei to the same device. Both count the process's CPU time; the
// worker side also includes the engine's hand-over of each packet. The idle
// case reports what a worker without a format costs per second of wall time.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/core/audio_records.hpp"
#include "desktop/platform/audio/audio_workers.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"

namespace corvanta::viewer::audio {
namespace {

using testing::RecordedClip;
using testing::standalone_worker_start;

// A private HOME whose default PCM is the file plugin over the null device,
// and the clip the stand-in daemon records into it.
const RecordedClip& clip() {
  static std::string home = (std::filesystem::temp_directory_path() / "corvanta-audio-bench-XXXXXX").string();
  static const RecordedClip made = [] {
    if (!::mkdtemp(home.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(home); });
    ::setenv("HOME", home.c_str(), 1);
    std::ofstream(home + "/.asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n";
    auto recorded = testing::record_audio_clip(CORVANTA_SIM, home + "/clip.bin", 10);
    if (!recorded || recorded->packets.size() != 500) std::abort();
    return *recorded;
  }();
  return made;
}

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void BM_WorkerPlaysClip(benchmark::State& state) {
  const RecordedClip& c = clip();
  const std::array<uint64_t, 3> owner = {1, 2, c.stream_id};
  uint64_t frames = 0;
  for (auto _ : state) {
    auto worker = spawn_audio_workers(standalone_worker_start(owner));
    if (!worker) return state.SkipWithError(worker.error().text().c_str());
    auto held = accept_audio_format(*worker, {1, 2}, {c.stream_id, 1, c.generation}, c.format);
    auto ticket = ledger_advance(*worker, *held, 1, kHoldPlay);
    for (const auto& packet : c.packets) {
      // The engine moves each payload in once; a full queue hands it back
      // for the next try.
      Bytes payload = packet;
      while (true) {
        auto submitted = submit_audio_packet(*worker, *ticket, std::move(payload));
        if (submitted) break;
        payload = std::move(submitted.error().packet);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    while (audio_worker_snapshot(*worker).packets_decoded < c.packets.size()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    frames += audio_worker_snapshot(*worker).frames_played;
    close_audio_worker(*worker);
    worker->join();
  }
  state.counters["frames_played"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WorkerPlaysClip)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_PlainDecodeAndWrite(benchmark::State& state) {
  const RecordedClip& c = clip();
  auto opus = load_opus(kOpusLibrary);
  auto alsa = load_alsa("default");
  if (!opus || !alsa) return state.SkipWithError("libraries missing");
  const AlsaEntryPoints& pcm_api = alsa->entry();
  std::vector<desktop::AudioPacket> packets;
  for (const auto& bytes : c.packets) packets.push_back(*desktop::decode_audio_packet(bytes));
  std::vector<float> pcm(2 * kOpusMaxFrames);
  uint64_t frames = 0;
  for (auto _ : state) {
    int error = 0;
    OpusDecoderHandle* decoder = (*opus)->decoder_create(48000, 2, &error);
    AlsaPcm* device = nullptr;
    pcm_api.open(&device, "default", 0, 0);
    pcm_api.set_params(device, 14, 3, 2, 48000, 1, 200000);
    for (const auto& packet : packets) {
      const auto& frame = packet.frames[0];
      int decoded = (*opus)->decode_float(decoder, frame.data(), static_cast<int32_t>(frame.size()), pcm.data(),
                                          kOpusMaxFrames, 0);
      long written = pcm_api.writei(device, pcm.data(), static_cast<unsigned long>(decoded));
      frames += written > 0 ? static_cast<uint64_t>(written) : 0;
    }
    pcm_api.drop(device);
    pcm_api.close(device);
    (*opus)->decoder_destroy(decoder);
  }
  state.counters["frames_played"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainDecodeAndWrite)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// A worker without a format waits for the engine; its CPU share of one core.
void BM_IdleWorkerPerSecond(benchmark::State& state) {
  const RecordedClip& c = clip();
  double share = 0;
  for (auto _ : state) {
    auto worker = spawn_audio_workers(standalone_worker_start({1, 2, c.stream_id}));
    if (!worker) return state.SkipWithError(worker.error().text().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // libraries loaded
    double cpu_before = process_cpu_seconds();
    auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu = process_cpu_seconds() - cpu_before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    share += cpu / wall;
    close_audio_worker(*worker);
    worker->join();
  }
  state.counters["cpu_share_of_a_core"] = benchmark::Counter(share, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IdleWorkerPerSecond)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanta::viewer::audio
