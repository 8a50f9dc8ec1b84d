// Remote video from hand-over to screen, on recorded 1080p60 clips of 600
// frames (H.264 and H.265, made by the stand-in daemon's `desktop record`).
// Run on a display (Xvfb will do): GTK builds the textures.
//
// - WorkerToCommit: every frame record goes through the presenter's delivery
//   into `submit_media_record`, the media worker decodes it and the presenter
//   commits it under the transport's lock, woken by the frame notifier as the
//   engine's frame task would be. No audio anchor, so the playout delay is 0.
//   Reports commits per second, submission-to-commit latency (p50, p99),
//   dropped and refused counts, the session budget's peak and resident memory.
// - BareChain: the baseline, the same element chain fed and pulled by a plain
//   loop with one copy out per frame; latency is push to pull.
// - DecoderAlone: the decoder's push and pull without the worker.
//
// - WindowToCommit: as WorkerToCommit, but each picture sits in a real viewer
//   window of a real viewer engine whose 40 ms dispatch runs (over the same
//   owner), and each window's 33 ms refresh runs; with 1 or 4 windows fed the
//   same clip, each host's stream read as live (the picture shows, no card
//   covers it). Besides the figures above it reports `ui_pct`, the share of
//   the run's wall time the main thread spent in the dispatch passes and in
//   the windows' refreshes (timed by calling each window's refresh on the
//   same cadence: the window's own timer does the same work again, so the
//   share is counted high). Also paced with one window, as a live viewer.
//
// The first two run twice: saturated (frames handed over as fast as they are
// taken; the frames per second to compare) and paced at the clip's 60 frames
// a second as a live stream arrives (the latencies to compare; saturated
// latencies only measure how deep the queues are).
//
// `fps` counts the whole run, from the first hand-over; `first_frame_ms` is
// the part of it before the first frame came out (pipeline start, first
// decode, first touch of the frame memory) and `steady_fps` the rate from the
// first frame to the last. The decoder plug-ins are loaded before any run, as
// the viewer engine probes them at start. `rss_*` is the process's resident
// memory before, at most during and after each run; `cpu_pct` the share of
// one core the whole process used over the run.
//
// Aims: WorkerToCommit at least 0.9 × BareChain's frames per second, and its
// p50 at most 16.7 ms above BareChain's p50. WindowToCommit with one window
// at least 0.95 × WorkerToCommit's frames per second (saturated); with four
// windows `ui_pct` under 2. Paced, one window's `cpu_pct` at most 1.3 ×
// BareChain's.

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/testing/framed_records.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"
#include "desktop/platform/decoder/annex_b.hpp"
#include "desktop/platform/decoder/decode_pipeline.hpp"
#include "desktop/platform/decoder/gst_decoder.hpp"
#include "desktop/platform/decoder/gst_loading.hpp"
#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/media_worker/media_worker.hpp"
#include "desktop/platform/presenter/frame_presenter.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"
#include "src/app/native/viewer_window.hpp"

namespace corvanta::viewer {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int kFrames = 600;

struct Clip {
  std::vector<DesktopRecord> records;  // as framed on the wire
  VideoFormatRecord format;
  std::vector<EncodedFrame> frames;
};

// Kept for the life of the process; removed at exit.
const std::string& bench_home() {
  static const std::string* home = [] {
    auto* dir = new std::string((std::filesystem::temp_directory_path() / "corvanta-decode-bench-XXXXXX").string());
    if (!::mkdtemp(dir->data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(bench_home()); });
    return dir;
  }();
  return *home;
}

Clip read_clip(const std::filesystem::path& path) {
  Clip clip;
  for (auto& [kind, payload] : desktop::testing::read_framed_records(path.string())) {
    auto record = desktop::decode_daemon_record(kind, payload);
    if (record) {
      if (auto* format = std::get_if<desktop::daemon_record::VideoFormat>(&*record)) clip.format = *format;
      if (auto* frame = std::get_if<desktop::daemon_record::VideoFrame>(&*record)) clip.frames.push_back(*frame);
    }
    clip.records.push_back(DesktopRecord{kind, std::move(payload)});
  }
  return clip;
}

const Clip& clip(VideoCodec codec) {
  static std::map<VideoCodec, Clip> clips;
  auto found = clips.find(codec);
  if (found != clips.end()) return found->second;
  const auto path = std::filesystem::path(bench_home()) / (std::string(codec_text(codec)) + ".rec");
  // The recorder writes its own files under HOME.
  ::setenv("HOME", bench_home().c_str(), 1);
  if (0 != audio::testing::run_program({CORVANTA_SIM, "desktop", "record", "--codec=" + std::string(codec_text(codec)),
                                        "--size=1920x1080", "--fps=60", "--frames=" + std::to_string(kFrames),
                                        "--output=" + path.string()})) {
    std::abort();
  }
  return clips[codec] = read_clip(path);
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))) / (1024.0 * 1024.0);
}

constexpr auto kFrameInterval = std::chrono::microseconds(16667);

// Paced runs hand frame `index` over no earlier than its place in the stream.
bool due(bool paced, Steady::time_point start, size_t index) {
  return !paced || Steady::now() >= start + index * kFrameInterval;
}

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// When the first and the last frame of a run came out.
struct FrameSpan {
  std::optional<Steady::time_point> first, last;
  void saw(Steady::time_point at) {
    if (!first) first = at;
    last = at;
  }
};

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// `cpu_start` is the process's CPU time when the run began: `cpu_pct` is the
// share of one core the whole process used over the run (paced runs compare).
void report(benchmark::State& state, uint64_t frames, Steady::time_point start, const FrameSpan& span,
            const std::vector<double>& latencies, double cpu_start) {
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  state.counters["cpu_pct"] = seconds > 0 ? 100.0 * (process_cpu_seconds() - cpu_start) / seconds : 0;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["fps"] = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  state.counters["first_frame_ms"] = span.first ? ms(*span.first - start) : 0;
  const double steady = span.first ? std::chrono::duration<double>(*span.last - *span.first).count() : 0;
  state.counters["steady_fps"] = frames > 1 && steady > 0 ? static_cast<double>(frames - 1) / steady : 0;
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
}

void report_memory(benchmark::State& state, double start, double peak) {
  state.counters["rss_start_mb"] = start;
  state.counters["rss_peak_mb"] = peak;
  state.counters["rss_end_mb"] = resident_mb();
}

// The viewer engine probes the decoders at start, which loads their plug-ins.
bool decoders_ready() {
  static const bool ready = [] {
    const DecoderSupport support = probe_decoder_support();
    return support.h264 && support.h265;
  }();
  return ready;
}

bool display_ready() {
  static const bool ready = gtk_init_check();
  return ready;
}

// Live host sessions of one owner that the presenter may commit into: each
// transport streams, its stream identity is acknowledged and its host's
// stream is running.
struct LiveSessions {
  testing::OwnerFixture fixture;
  std::vector<HostKey> keys;
  std::vector<DesktopSession*> sessions;

  explicit LiveSessions(int count) {
    for (int n = 1; n <= count; ++n) {
      const HostKey key = testing::host(n);
      fixture.owner->attach_host(key);
      DesktopSession& session = fixture.engine->open(*fixture.owner, key, 1);
      const SpawnedTransport& transport = fixture.transports->started.back();
      {
        std::lock_guard lock(transport.handle->state_mutex);
        transport.handle->fields.state = TransportState::Streaming;
        transport.handle->fields.started = true;
      }
      const ControlSnapshot control = transport.queue->control_state_snapshot();
      fixture.owner->acknowledge_stream_identity(key, session.token(), 1, control.identity);
      fixture.owner->host_entry(key)->stream_state = kStreamRunning;
      keys.push_back(key);
      sessions.push_back(&session);
    }
  }
  sink_event::Record record(size_t host, const DesktopRecord& r) const {
    return {keys[host], sessions[host]->token(), 1, r, std::nullopt};
  }
};

void BM_WorkerToCommit(benchmark::State& state) {
  if (!display_ready()) return state.SkipWithError("no display");
  if (!decoders_ready()) return state.SkipWithError("no decoder");
  const Clip& c = clip(static_cast<VideoCodec>(state.range(0)));
  const bool paced = state.range(1) != 0;
  for (auto _ : state) {
    auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
    if (!worker) return state.SkipWithError(worker.error().message.c_str());
    LiveSessions live(1);
    const HostKey& key = live.keys[0];
    FramePresenter presenter(worker->shared());
    std::mutex mutex;
    std::condition_variable woken;
    bool signalled = false;
    presenter.install_frame_notifier([&] {
      std::lock_guard lock(mutex);
      signalled = true;
      woken.notify_one();
    });
    GtkPicture* picture = presenter.add_viewer_picture(key);
    presenter.deliver_media_event(sink_event::StreamNotice{key, live.sessions[0]->token(), 1});

    std::map<uint64_t, Steady::time_point> submitted;  // by frame sequence
    std::vector<double> latencies;
    FrameSpan span;
    uint64_t peak_budget = 0;
    double rss_start = resident_mb(), rss_peak = rss_start;
    size_t next = 0;
    size_t frames_handed = 0;
    uint64_t last_seen = 0;
    const uint64_t last_sequence = c.frames.back().sequence;
    const double cpu_start = process_cpu_seconds();
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::seconds(120);
    while (last_seen < last_sequence && Steady::now() < deadline) {
      // Hand records over as the host's queue takes them.
      while (next < c.records.size()) {
        const DesktopRecord& r = c.records[next];
        if (r.kind == 3 && !due(paced, start, frames_handed)) break;
        const auto now = Steady::now();
        if (presenter.deliver_media_event(live.record(0, r))) break;
        if (r.kind == 3) {
          auto frame = desktop::decode_daemon_record(3, r.payload);
          submitted[std::get<desktop::daemon_record::VideoFrame>(*frame).sequence] = now;
          ++frames_handed;
        }
        ++next;
      }
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // The session's budget, seen through the frame waiting to be shown.
      worker->shared()->with_state([&](MediaShared::State& s, auto&) {
        auto entry = s.entries.find(key);
        if (entry == s.entries.end() || !entry->second.ready || !entry->second.ready->budget) return;
        if (auto counters = entry->second.ready->budget->counters()) {
          peak_budget = std::max(peak_budget, counters->bytes_a + counters->bytes_b);
        }
      });
      if (presenter.present_next_frame(*live.fixture.owner) > 0) {
        auto status = worker->shared()->media_status(key);
        if (status && status->last_presented) {
          span.saw(Steady::now());
          last_seen = status->last_presented->sequence;
          if (auto at = submitted.find(last_seen); at != submitted.end())
            latencies.push_back(ms(Steady::now() - at->second));
        }
        rss_peak = std::max(rss_peak, resident_mb());
        continue;
      }
      std::unique_lock lock(mutex);
      woken.wait_for(lock, std::chrono::milliseconds(2), [&] { return signalled; });
      signalled = false;
    }
    auto status = worker->shared()->media_status(key);
    report(state, latencies.size(), start, span, latencies, cpu_start);
    state.counters["dropped"] = status ? static_cast<double>(status->dropped) : 0;
    state.counters["refused"] = status ? static_cast<double>(status->refused_records) : 0;
    state.counters["media_error"] = status ? status->error : 0;
    state.counters["peak_budget_mb"] = static_cast<double>(peak_budget) / (1024.0 * 1024.0);
    report_memory(state, rss_start, rss_peak);
    presenter.clear_viewer_pictures();
    g_object_unref(picture);
    worker->stop();
    (void)worker->join();  // the figures are taken; a failed join changes none
  }
}
BENCHMARK(BM_WorkerToCommit)
    ->ArgsProduct({{static_cast<int>(VideoCodec::H264), static_cast<int>(VideoCodec::H265)}, {0, 1}})
    ->ArgNames({"codec", "paced"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The engine as the application runs it, its owner cell pointing at the
// benchmark's owner, and a window per host around the engine's pictures.
struct WindowedEngine {
  std::string dir = bench_home() + "/engine";
  std::optional<ViewerEngine> engine;
  std::vector<std::shared_ptr<app::native::ViewerWindow>> windows;
  ViewerOwner* own_owner = nullptr;

  bool start(LiveSessions& live) {
    // The windows read each host's stream as live and ready, as a user
    // watching it sees it: no card covers the picture, none empties it.
    for (const HostKey& key : live.keys) {
      HostEntry* entry = live.fixture.owner->host_entry(key);
      if (!entry) return false;
      auto shown = std::make_shared<HostEngineState>();
      shown->stream.controller.phase = desktop::ConnectPhase{.kind = desktop::ConnectPhase::Kind::Live, .value = 1};
      shown->stream.display_state = display_state::kReady;
      entry->engine = shown;
    }
    auto services = start_sleep_watch({dir + "/cache", dir + "/state"});
    if (!services) return false;
    control::MeshTargetCopy target = testing::member_mesh_target("peer-1");
    for (size_t n = 1; n < live.keys.size(); ++n) {
      control::MeshTargetPeer peer = target.target->peers.front();
      peer.row.peer_id = live.keys[n].peer_id;
      target.target->peers.edit().push_back(peer);
    }
    WorkflowNotifier notifier{
        .register_exit_waiter = [](std::shared_ptr<std::atomic<bool>>) { return true; },
        .request_projection = [target](uint64_t) {
          return TargetSnapshot{1, {MeshTargetRow{"mesh-a", {1, 1}, true, 1, control::kMeshStateRunning,
                                                  target.target}}, false};
        },
    };
    auto started = start_viewer_engine(std::move(*services), notifier);
    if (!started) return false;
    engine.emplace(std::move(*started));
    ViewerEngineState& state = *engine->state();
    {
      auto cell = state.cells->owner.borrow_mut();
      own_owner = *cell;
      *cell = live.fixture.owner.get();
    }
    for (size_t n = 0; n < live.keys.size(); ++n) {
      GtkPicture* picture = state.presenter->add_viewer_picture(live.keys[n]);
      if (!picture) return false;
      auto token = std::make_shared<int>(0);
      state.tables.input_routes[live.keys[n]] = ViewerInputRoute{token, nullptr, nullptr};
      auto window = app::native::ViewerWindow::open(
          nullptr, "Peer", "Mesh", picture,
          std::make_shared<ViewerWindowLink>(live.keys[n], engine->state(), token));
      state.tables.windows->borrow_mut()->insert_or_assign(live.keys[n], window);
      windows.push_back(std::move(window));
    }
    return true;
  }

  void stop() {
    for (auto& window : windows) window->close();
    windows.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    {
      auto cell = engine->state()->cells->owner.borrow_mut();
      *cell = own_owner;
    }
    begin_engine_exit(*engine);
    const auto deadline = Steady::now() + std::chrono::seconds(30);
    while (!poll_engine_exit(*engine) && Steady::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Adds the time spent in `body` to `total`.
template <typename Body>
void timed(Steady::duration& total, Body&& body) {
  const auto begin = Steady::now();
  body();
  total += Steady::now() - begin;
}

void BM_WindowToCommit(benchmark::State& state) {
  if (!display_ready()) return state.SkipWithError("no display");
  if (!decoders_ready()) return state.SkipWithError("no decoder");
  const Clip& c = clip(static_cast<VideoCodec>(state.range(0)));
  const int hosts = static_cast<int>(state.range(1));
  const bool paced = state.range(2) != 0;
  for (auto _ : state) {
    LiveSessions live(hosts);
    WindowedEngine windowed;
    if (!windowed.start(live)) return state.SkipWithError("the engine or its windows did not start");
    ViewerEngineState& engine = *windowed.engine->state();
    FramePresenter& presenter = *engine.presenter;
    const std::shared_ptr<MediaShared>& media = engine.media->shared();
    std::mutex mutex;
    std::condition_variable woken;
    bool signalled = false;
    presenter.install_frame_notifier([&] {
      std::lock_guard lock(mutex);
      signalled = true;
      woken.notify_one();
    });
    for (size_t n = 0; n < live.keys.size(); ++n) {
      presenter.deliver_media_event(sink_event::StreamNotice{live.keys[n], live.sessions[n]->token(), 1});
    }

    // The shell's 40 ms pump runs the dispatch; the windows refresh every 33 ms.
    Steady::duration ui_time{};
    DispatchWorkflow workflow;
    struct Timers {
      ViewerEngine* engine;
      DispatchWorkflow* workflow;
      std::vector<std::shared_ptr<app::native::ViewerWindow>>* windows;
      Steady::duration* ui_time;
    } timers{&*windowed.engine, &workflow, &windowed.windows, &ui_time};
    const guint dispatch_source = g_timeout_add(40, [](gpointer data) -> gboolean {
      auto* t = static_cast<Timers*>(data);
      timed(*t->ui_time, [&] { viewer_engine_dispatch(*t->engine, *t->workflow); });
      return G_SOURCE_CONTINUE;
    }, &timers);
    const guint refresh_source = g_timeout_add(33, [](gpointer data) -> gboolean {
      auto* t = static_cast<Timers*>(data);
      timed(*t->ui_time, [&] {
        for (auto& window : *t->windows) window->refresh();
      });
      return G_SOURCE_CONTINUE;
    }, &timers);

    std::map<uint64_t, Steady::time_point> submitted;  // first host, by frame sequence
    std::vector<double> latencies;
    FrameSpan span;
    double rss_start = resident_mb(), rss_peak = rss_start;
    std::vector<size_t> next(live.keys.size(), 0);
    std::vector<size_t> handed(live.keys.size(), 0);
    uint64_t committed = 0;
    uint64_t last_seen = 0;
    const uint64_t last_sequence = c.frames.back().sequence;
    const double cpu_start = process_cpu_seconds();
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::seconds(120);
    while (last_seen < last_sequence && Steady::now() < deadline) {
      for (size_t n = 0; n < live.keys.size(); ++n) {
        while (next[n] < c.records.size()) {
          const DesktopRecord& r = c.records[next[n]];
          if (r.kind == 3 && !due(paced, start, handed[n])) break;
          const auto now = Steady::now();
          if (presenter.deliver_media_event(live.record(n, r))) break;
          if (r.kind == 3) ++handed[n];
          if (r.kind == 3 && n == 0) {
            auto frame = desktop::decode_daemon_record(3, r.payload);
            submitted[std::get<desktop::daemon_record::VideoFrame>(*frame).sequence] = now;
          }
          ++next[n];
        }
      }
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      const size_t presented = presenter.present_next_frame(*live.fixture.owner);
      if (presented > 0) {
        committed += presented;
        auto status = media->media_status(live.keys[0]);
        if (status && status->last_presented && status->last_presented->sequence != last_seen) {
          span.saw(Steady::now());
          last_seen = status->last_presented->sequence;
          if (auto at = submitted.find(last_seen); at != submitted.end()) {
            latencies.push_back(ms(Steady::now() - at->second));
          }
        }
        rss_peak = std::max(rss_peak, resident_mb());
        continue;
      }
      std::unique_lock lock(mutex);
      woken.wait_for(lock, std::chrono::milliseconds(2), [&] { return signalled; });
      signalled = false;
    }
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();
    g_source_remove(dispatch_source);
    g_source_remove(refresh_source);
    report(state, latencies.size(), start, span, latencies, cpu_start);
    state.counters["committed_all_windows"] = static_cast<double>(committed);
    state.counters["ui_pct"] = wall > 0 ? 100.0 * std::chrono::duration<double>(ui_time).count() / wall : 0;
    auto status = media->media_status(live.keys[0]);
    state.counters["dropped"] = status ? static_cast<double>(status->dropped) : 0;
    state.counters["media_error"] = status ? status->error : 0;
    report_memory(state, rss_start, rss_peak);
    windowed.stop();
  }
}
BENCHMARK(BM_WindowToCommit)
    ->ArgsProduct({{static_cast<int>(VideoCodec::H264), static_cast<int>(VideoCodec::H265)}, {1, 4}, {0}})
    ->Args({static_cast<int>(VideoCodec::H264), 1, 1})
    ->Args({static_cast<int>(VideoCodec::H265), 1, 1})
    ->ArgNames({"codec", "windows", "paced"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BareChain(benchmark::State& state) {
  const auto codec = static_cast<VideoCodec>(state.range(0));
  const bool paced = state.range(1) != 0;
  const Clip& c = clip(codec);
  auto api = gstreamer_for_decoder();
  if (!api) return state.SkipWithError("no GStreamer");
  auto chain = choose_decoder_chain(**api, codec);
  if (!chain) return state.SkipWithError("no decoder");
  gst_init(nullptr, nullptr);
  auto prefix = parameter_prefix(c.format, kViewerDecoderLimits.input_bytes);
  if (!prefix) return state.SkipWithError("bad parameter sets");
  for (auto _ : state) {
    const std::string description = decode_pipeline_description(kViewerDecoderLimits, codec, *chain);
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline) return state.SkipWithError("pipeline refused");
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "input");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "output");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<Steady::time_point> pushed_at(c.frames.size());
    std::vector<double> latencies;
    std::vector<uint8_t> copy;
    FrameSpan span;
    double rss_start = resident_mb(), rss_peak = rss_start;
    size_t pushed = 0, pulled = 0;
    const double cpu_start = process_cpu_seconds();
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::seconds(120);
    while (pulled < c.frames.size() && Steady::now() < deadline) {
      while (pushed < c.frames.size() && pushed - pulled < kViewerDecoderLimits.input_buffers &&
             due(paced, start, pushed)) {
        auto unit = convert_to_annex_b(c.frames[pushed].data, kViewerDecoderLimits.input_bytes);
        if (!unit) return state.SkipWithError("bad access unit");
        Bytes data = pushed == 0 ? *prefix : Bytes{};
        data.insert(data.end(), unit->begin(), unit->end());
        GstBuffer* buffer = gst_buffer_new_memdup(data.data(), data.size());
        GST_BUFFER_PTS(buffer) = pushed * (GST_SECOND / 60);
        pushed_at[pushed] = Steady::now();
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        ++pushed;
      }
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_MSECOND);
      if (!sample) continue;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        copy.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
      }
      const size_t index = GST_BUFFER_PTS(buffer) / (GST_SECOND / 60);
      if (index < pushed_at.size()) latencies.push_back(ms(Steady::now() - pushed_at[index]));
      span.saw(Steady::now());
      gst_sample_unref(sample);
      ++pulled;
      rss_peak = std::max(rss_peak, resident_mb());
    }
    report(state, pulled, start, span, latencies, cpu_start);
    report_memory(state, rss_start, rss_peak);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }
}
BENCHMARK(BM_BareChain)
    ->ArgsProduct({{static_cast<int>(VideoCodec::H264), static_cast<int>(VideoCodec::H265)}, {0, 1}})
    ->ArgNames({"codec", "paced"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DecoderAlone(benchmark::State& state) {
  const Clip& c = clip(static_cast<VideoCodec>(state.range(0)));
  for (auto _ : state) {
    auto decoder = GstDecoder::create(nullptr);
    if (!decoder) return state.SkipWithError("no decoder");
    const int identity = 0;
    const VideoStreamStamp stamp{&identity, 1, c.format.stream_id, c.frames.front().generation};
    if (!(*decoder)->configure(c.format, stamp, kViewerDecoderLimits)) return state.SkipWithError("configure");
    uint64_t out = 0;
    FrameSpan span;
    auto pull = [&](std::chrono::milliseconds wait) {
      auto pulled = (*decoder)->pull(wait);
      if (pulled && *pulled) {
        ++out;
        span.saw(Steady::now());
      }
      return pulled.has_value();
    };
    const double cpu_start = process_cpu_seconds();
    const auto start = Steady::now();
    for (const EncodedFrame& frame : c.frames) {
      for (;;) {
        auto pushed = (*decoder)->push(frame, stamp);
        if (!pushed || *pushed == PushResult::Discarded) return state.SkipWithError("push");
        if (*pushed == PushResult::Accepted) break;
        if (!pull(std::chrono::milliseconds(5))) return state.SkipWithError("pull");
      }
      pull(std::chrono::milliseconds(0));
    }
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (out < c.frames.size() && Steady::now() < deadline && pull(std::chrono::milliseconds(20))) {
    }
    report(state, out, start, span, {}, cpu_start);
    (*decoder)->close();
  }
}
BENCHMARK(BM_DecoderAlone)
    ->Arg(static_cast<int>(VideoCodec::H264))
    ->Arg(static_cast<int>(VideoCodec::H265))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace corvanta::viewer
