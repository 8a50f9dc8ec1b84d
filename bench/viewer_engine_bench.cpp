// One tick of the viewer engine's advance: the owner's pump moving 32 queued
// sound packets (4 for each of 8 viewed hosts) into the audio table and its
// live workers, then the sound pass over the 8 hosts. Against the pump alone
// over the same records in the same run. The hosts' transports are scripted
// (no sockets); the workers are real and play a clip the stand-in daemon
// recorded into the ALSA file plugin over the null device. Allocations per
// tick are counted once the engine is warm.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "desktop/core/testing/payload.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"
#include "desktop/platform/engine/engine_sink.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

// The replaced global new counts every allocation; gcc reads the inlined
// free() of the matching delete as a mismatch with the library's new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvanta::viewer {
namespace {

constexpr int kHosts = 8;
constexpr int kPacketsPerHost = 4;

const audio::testing::RecordedClip& bench_clip() {
  static std::string home = (std::filesystem::temp_directory_path() / "corvanta-engine-bench-XXXXXX").string();
  static const audio::testing::RecordedClip made = [] {
    if (!::mkdtemp(home.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(home); });
    ::setenv("HOME", home.c_str(), 1);
    std::ofstream(home + "/.asoundrc")
        << "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n";
    auto recorded = audio::testing::record_audio_clip(CORVANTA_SIM, home + "/clip.bin", 10);
    if (!recorded) std::abort();
    return *recorded;
  }();
  return made;
}

// A peer id as long as the daemon's.
std::string bench_peer(int n) { return "peer-" + std::to_string(n) + std::string(44, 'x'); }

desktop::Bytes bench_description(uint32_t stream_id, uint32_t generation) {
  return desktop::testing::Payload{}
      .u16(2).u8(0x3D).u32(stream_id).u32(generation)
      .u8(1).u32(1).u32(1280).u32(720).f32(1.0f).u8(1).u8(1).text("d")
      .bytes;
}

// The engine state over scripted transports and real sound workers, with
// every host streaming and playing.
struct BenchEngine {
  testing::FakeClock clock;
  testing::FakeTransports transports;
  ViewerEngineState state;
  std::optional<audio::AudioRetirer> retirer;
  size_t next_packet = 0;

  BenchEngine() {
    const auto& clip = bench_clip();
    AudioWorkerFactory factory = engine_audio_factory(std::make_shared<audio::AudioAdmission>(),
                                                      std::make_shared<int>(0), std::chrono::steady_clock::now());
    auto spawned = audio::spawn_audio_retirer();
    if (!spawned) std::abort();
    retirer.emplace(std::move(spawned->second));
    state.audio.table = std::make_shared<BorrowCell<ViewerAudioTable>>(
        "viewer audio", ViewerAudioTable(std::move(factory), std::move(spawned->first)));
    OwnerServices services = testing::fake_services(clock, std::make_shared<HostStreamEngine>(),
                                                    std::make_shared<testing::FakeSink::Log>(), transports);
    services.sink = std::make_unique<ViewerEngineSink>(EngineSinkTargets{
        {}, state.audio.table, std::shared_ptr<BorrowCell<FramePresenter*>>(state.cells, &state.cells->presenter)});
    auto owner = ViewerOwner::create(std::move(services), true, true, {8, 8, 32});
    if (!owner) std::abort();
    state.owner = std::move(*owner);
    *state.cells->owner.borrow_mut() = state.owner.get();

    control::MeshTarget mesh;
    for (int i = 0; i < kHosts; ++i) {
      control::MeshTargetPeer peer;
      peer.row.peer_id = bench_peer(i);
      peer.row.online = true;
      peer.row.link = desktop::LinkKind::from_word("direct");
      peer.row.access = control::TextMap{{"desktop", "member"}};
      mesh.peers.edit().push_back(peer);
    }
    mesh.status = control::MeshTargetStatus{control::MemberRole::from_word("owner"), 1, true};
    for (int i = 0; i < kHosts; ++i) {
      const HostKey key{"demo", bench_peer(i)};
      state.owner->attach_host(key);
      apply_host_settings_checked(state, key, ViewerSettings{.audio = true, .quality = Quality::Minimum});
    }
    feed_mesh_targets(state, TargetSnapshot{1, {MeshTargetRow{"demo", {1, 1}, true, 1000, 3, mesh}}, false});
    if (transports.started.size() != kHosts) std::abort();
    for (const SpawnedTransport& transport : transports.started) {
      testing::post_status(transport, 12);
      testing::post_record(transport, 1, bench_description(clip.stream_id, clip.generation));
      testing::post_record(transport, 8, clip.format);
      TransportLock lock(*transport.handle);
      lock->state = TransportState::Streaming;
      lock->audio_streaming = true;
    }
    for (int i = 0; i < 20; ++i) advance_viewer_engine(state);
    auto table = state.audio.table->borrow();
    for (int i = 0; i < kHosts; ++i) {
      const HostAudio* audio = table->entry(HostKey{"demo", bench_peer(i)});
      if (!audio || !audio->worker || !audio->started) std::abort();
    }
  }
  ~BenchEngine() {
    MediaRetirement retirement = collect_media_retirement(state);
    retirement.retirer.emplace(AudioRetirementActor{std::nullopt, std::move(*retirer)});
    if (auto sender = state.audio.table->borrow_mut()->take_retire_sender()) retirement.retirer->channel.emplace(*sender);
    (void)retire_viewer_media(std::move(retirement));
  }

  // 32 sound packets in the hosts' session queues.
  void queue_packets() {
    const auto& packets = bench_clip().packets;
    for (const SpawnedTransport& transport : transports.started) {
      for (int i = 0; i < kPacketsPerHost; ++i) {
        testing::post_record(transport, 9, packets[next_packet++ % packets.size()]);
      }
    }
  }
};

BenchEngine& bench_engine() {
  static BenchEngine engine;
  return engine;
}

void run_ticks(benchmark::State& state, bool advance) {
  BenchEngine& engine = bench_engine();
  uint64_t allocations = 0;
  uint64_t ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    engine.queue_packets();
    state.ResumeTiming();
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    if (advance) {
      advance_viewer_engine(engine.state);
    } else {
      auto owner = engine.state.cells->owner.borrow_mut();
      (*owner)->pump_session_events();
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    ++ticks;
  }
  state.counters["allocations_per_tick"] = static_cast<double>(allocations) / static_cast<double>(ticks ? ticks : 1);
}

void BM_AdvanceViewerEngine(benchmark::State& state) { run_ticks(state, true); }

// The sound pass alone, with nothing queued: what the advance adds to the pump.
void BM_SoundPass(benchmark::State& state) {
  BenchEngine& engine = bench_engine();
  uint64_t allocations = 0;
  uint64_t ticks = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    sync_all_audio(engine.state);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    ++ticks;
  }
  state.counters["allocations_per_tick"] = static_cast<double>(allocations) / static_cast<double>(ticks ? ticks : 1);
}
void BM_PumpAlone(benchmark::State& state) { run_ticks(state, false); }

BENCHMARK(BM_PumpAlone)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_AdvanceViewerEngine)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SoundPass)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
}  // namespace corvanta::viewer
