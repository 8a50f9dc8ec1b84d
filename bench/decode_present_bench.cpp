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
// memory before, at most during and after each run.
//
// Aims: WorkerToCommit at least 0.9 × BareChain's frames per second, and its
// p50 at most 16.7 ms above BareChain's p50.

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
#include <vector>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/testing/framed_records.hpp"
#include "desktop/platform/audio/testing/recorded_clip.hpp"
#include "desktop/platform/decoder/annex_b.hpp"
#include "desktop/platform/decoder/decode_pipeline.hpp"
#include "desktop/platform/decoder/gst_decoder.hpp"
#include "desktop/platform/decoder/gst_loading.hpp"
#include "desktop/platform/media_worker/media_worker.hpp"
#include "desktop/platform/presenter/frame_presenter.hpp"
#include "desktop/session/testing/owner_fakes.hpp"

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

void report(benchmark::State& state, uint64_t frames, Steady::time_point start, const FrameSpan& span,
            const std::vector<double>& latencies) {
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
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

// A host session the presenter may commit into: the transport streams, its
// stream identity is acknowledged and the host's stream is running.
struct LiveSession {
  testing::OwnerFixture fixture;
  HostKey key = testing::host(1);
  DesktopSession* session = nullptr;

  LiveSession() {
    fixture.owner->attach_host(key);
    session = &fixture.engine->open(*fixture.owner, key, 1);
    const SpawnedTransport& transport = fixture.transports->started.back();
    {
      std::lock_guard lock(transport.handle->state_mutex);
      transport.handle->fields.state = TransportState::Streaming;
      transport.handle->fields.started = true;
    }
    const ControlSnapshot control = transport.queue->control_state_snapshot();
    fixture.owner->acknowledge_stream_identity(key, session->token(), 1, control.identity);
    fixture.owner->host_entry(key)->stream_state = kStreamRunning;
  }
  sink_event::Record record(const DesktopRecord& r) const { return {key, session->token(), 1, r, std::nullopt}; }
};

void BM_WorkerToCommit(benchmark::State& state) {
  if (!display_ready()) return state.SkipWithError("no display");
  if (!decoders_ready()) return state.SkipWithError("no decoder");
  const Clip& c = clip(static_cast<VideoCodec>(state.range(0)));
  const bool paced = state.range(1) != 0;
  for (auto _ : state) {
    auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
    if (!worker) return state.SkipWithError(worker.error().message.c_str());
    LiveSession live;
    FramePresenter presenter(worker->shared());
    std::mutex mutex;
    std::condition_variable woken;
    bool signalled = false;
    presenter.install_frame_notifier([&] {
      std::lock_guard lock(mutex);
      signalled = true;
      woken.notify_one();
    });
    GtkPicture* picture = presenter.add_viewer_picture(live.key);
    presenter.deliver_media_event(sink_event::StreamNotice{live.key, live.session->token(), 1});

    std::map<uint64_t, Steady::time_point> submitted;  // by frame sequence
    std::vector<double> latencies;
    FrameSpan span;
    uint64_t peak_budget = 0;
    double rss_start = resident_mb(), rss_peak = rss_start;
    size_t next = 0;
    size_t frames_handed = 0;
    uint64_t last_seen = 0;
    const uint64_t last_sequence = c.frames.back().sequence;
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::seconds(120);
    while (last_seen < last_sequence && Steady::now() < deadline) {
      // Hand records over as the host's queue takes them.
      while (next < c.records.size()) {
        const DesktopRecord& r = c.records[next];
        if (r.kind == 3 && !due(paced, start, frames_handed)) break;
        const auto now = Steady::now();
        if (presenter.deliver_media_event(live.record(r))) break;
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
        auto entry = s.entries.find(live.key);
        if (entry == s.entries.end() || !entry->second.ready || !entry->second.ready->budget) return;
        if (auto counters = entry->second.ready->budget->counters()) {
          peak_budget = std::max(peak_budget, counters->bytes_a + counters->bytes_b);
        }
      });
      if (presenter.present_next_frame(*live.fixture.owner) > 0) {
        auto status = worker->shared()->media_status(live.key);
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
    auto status = worker->shared()->media_status(live.key);
    report(state, latencies.size(), start, span, latencies);
    state.counters["dropped"] = status ? static_cast<double>(status->dropped) : 0;
    state.counters["refused"] = status ? static_cast<double>(status->refused_records) : 0;
    state.counters["media_error"] = status ? status->error : 0;
    state.counters["peak_budget_mb"] = static_cast<double>(peak_budget) / (1024.0 * 1024.0);
    report_memory(state, rss_start, rss_peak);
    presenter.clear_viewer_pictures();
    g_object_unref(picture);
    worker->stop();
    (void)worker->join();
  }
}
BENCHMARK(BM_WorkerToCommit)
    ->ArgsProduct({{static_cast<int>(VideoCodec::H264), static_cast<int>(VideoCodec::H265)}, {0, 1}})
    ->ArgNames({"codec", "paced"})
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
    report(state, pulled, start, span, latencies);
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
    report(state, out, start, span, {});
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
