// Wheel-scrolling the mesh page's peer list in a real window: the
// application's view mounted on the GTK host as the window shell mounts it,
// one running mesh of 10,000 peers against the same mesh of 50 peers. Each
// list runs in a fresh process; xdotool turns the wheel over the list (twelve
// notches down, twelve up, four times; the same stretch for both lists).
//
// Per frame painted while the wheel turns, from one frame's end to the next:
// - busy: the main thread's time outside its poll (input, engine batches,
//   layout, snapshot and drawing), the frame time of the aim;
// - interval: the wall time between the two frames;
// - phases: the frame clock's own phases (before-paint to after-paint).
// Counters are medians over the frames, then over the runs.
//
// Aim: median busy time of the 10,000-peer list at most 1.5x the 50-peer
// list's. Needs a display and xdotool: bench/peer_list_scroll.sh runs it
// under its own Xvfb.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_runs.hpp"
#include "bench/peer_list_mesh.hpp"
#include "host/app.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "src/app/view/view_context.hpp"
#include "vyx/reconciler/reconciler.hpp"

// From gdk/x11/gdkx.h, whose Xlib macros (None) clash with the app's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The window shell's size.
constexpr int kWidth = 560;
constexpr int kHeight = 680;

// Time the main thread spent waiting in poll, summed.
Clock::duration polled{0};
GPollFunc default_poll = nullptr;

gint timed_poll(GPollFD* fds, guint count, gint timeout) {
  const auto start = Clock::now();
  const gint result = default_poll(fds, count, timeout);
  polled += Clock::now() - start;
  return result;
}

// A timer keeps the loop waking, so that conditions on the clock are seen.
void iterate_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

// Runs the main loop until the host applied no engine batch for `quiet`.
void settle(const vyx::host::Surface& surface, std::chrono::milliseconds quiet) {
  uint64_t pumps = surface.pumps;
  auto last_change = Clock::now();
  iterate_until(
      [&] {
        if (surface.pumps != pumps) {
          pumps = surface.pumps;
          last_change = Clock::now();
        }
        return Clock::now() - last_change > quiet;
      },
      std::chrono::seconds(300));
}

struct FrameSamples {
  bool recording = false;
  Clock::time_point last_end;
  Clock::duration polled_at_last_end{0};
  Clock::time_point phase_start;
  std::vector<double> busy_ms, interval_ms, phase_ms;
};

void on_before_paint(GdkFrameClock*, gpointer data) { static_cast<FrameSamples*>(data)->phase_start = Clock::now(); }

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto* s = static_cast<FrameSamples*>(data);
  const auto now = Clock::now();
  if (s->recording) {
    const Clock::duration interval = now - s->last_end;
    s->interval_ms.push_back(Millis(interval).count());
    s->busy_ms.push_back(Millis(interval - (polled - s->polled_at_last_end)).count());
    s->phase_ms.push_back(Millis(now - s->phase_start).count());
  }
  s->last_end = now;
  s->polled_at_last_end = polled;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double busy_ms = 0;
  double interval_ms = 0;
  double phase_ms = 0;
  double frames = 0;
};

Figures scroll_list(int peers) {
  vyx::host::HostConfig config = vyx::host::default_host_config();
  config.hooks = std::make_shared<vyx::host::RenderHooks>();
  std::shared_ptr<vyx::host::VyxHost> host = vyx::host::create_host(std::move(config));
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, kWidth, kHeight);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_child(window, host->widget());
  gtk_window_present(window);
  iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, std::chrono::seconds(10));

  using namespace corvanta::app;
  const workflow::WorkflowProjection projection = bench_support::bench_projection(bench_support::bench_mesh(peers));
  view::AppViewContext context = view::new_view_context();
  view::publish_view(context, view::ViewSnapshot{.projection = projection});
  vyx::host::HostApp app;
  app.root = [context](vyx::EngineContext& ctx) { vyx::mount_root(ctx, view::application_element(context)); };
  if (!vyx::host::start_host_app(*host, std::move(app))) std::abort();
  vyx::host::Surface& surface = *host->surface();
  // Shown: the first peer's row is laid out; then nothing more arrives.
  const std::string first_row = "peer:" + bench_support::bench_peer_id(0);
  iterate_until(
      [&] {
        auto applier = surface.applier.borrow_mut();
        for (const auto& [id, view] : applier->registry.views()) {
          auto state = vyx::host::view_state(view);
          if (state->props->identifier && *state->props->identifier == first_row) return state->frame.width > 0;
        }
        return false;
      },
      std::chrono::seconds(300));
  settle(surface, std::chrono::milliseconds(1000));

  FrameSamples samples;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  g_signal_connect(clock, "before-paint", G_CALLBACK(on_before_paint), &samples);
  g_signal_connect_after(clock, "after-paint", G_CALLBACK(on_after_paint), &samples);

  // The pointer over the list, below the header and right of the rail.
  const std::string xid =
      std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
  std::vector<std::string> args{"xdotool", "mousemove", "--sync", "--window", xid, "300", "400"};
  for (int round = 0; round < 4; ++round) {
    for (const char* button : {"5", "4"}) {
      for (const char* a : {"click", "--repeat", "12", "--delay", "40"}) args.emplace_back(a);
      args.emplace_back(button);
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    std::fprintf(stderr, "xdotool did not start\n");
    std::abort();
  }
  bool done = false;
  g_child_watch_add(pid, [](GPid child, gint, gpointer flag) {
    g_spawn_close_pid(child);
    *static_cast<bool*>(flag) = true;
  }, &done);
  samples.recording = true;
  // For profiles: where the wheel starts, on the monotonic clock.
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  std::fprintf(stderr, "wheel from %ld.%09ld\n", static_cast<long>(started.tv_sec), started.tv_nsec);
  iterate_until([&] { return done; }, std::chrono::seconds(120));
  // The last notches' motion runs out.
  settle(surface, std::chrono::milliseconds(500));
  samples.recording = false;

  Figures f{median(samples.busy_ms), median(samples.interval_ms), median(samples.phase_ms),
            static_cast<double>(samples.busy_ms.size())};
  return f;
}

Figures run_child(int peers) {
  Figures f;
  if (std::sscanf(bench::run_child(std::to_string(peers)).c_str(), "%lf %lf %lf %lf", &f.busy_ms, &f.interval_ms,
                  &f.phase_ms, &f.frames) != 4) {
    std::fprintf(stderr, "the %d-peer run printed no figures\n", peers);
    std::abort();
  }
  return f;
}

void BM_PeerListWheelScroll(benchmark::State& state) {
  std::vector<double> small_busy, large_busy, small_interval, large_interval, small_phase, large_phase, frames;
  for (auto _ : state) {
    const Figures small = run_child(50);
    const Figures large = run_child(10'000);
    state.SetIterationTime(large.busy_ms / 1000.0);
    small_busy.push_back(small.busy_ms);
    large_busy.push_back(large.busy_ms);
    small_interval.push_back(small.interval_ms);
    large_interval.push_back(large.interval_ms);
    small_phase.push_back(small.phase_ms);
    large_phase.push_back(large.phase_ms);
    frames.push_back(large.frames);
  }
  state.counters["busy_ms_50"] = median(small_busy);
  state.counters["busy_ms_10k"] = median(large_busy);
  state.counters["busy_ratio"] = median(large_busy) / median(small_busy);
  state.counters["interval_ms_50"] = median(small_interval);
  state.counters["interval_ms_10k"] = median(large_interval);
  state.counters["phases_ms_50"] = median(small_phase);
  state.counters["phases_ms_10k"] = median(large_phase);
  state.counters["frames_10k"] = median(frames);
}
BENCHMARK(BM_PeerListWheelScroll)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "peer_list_scroll_bench needs a display\n");
    return 1;
  }
  if (std::optional<std::string> mode = bench::child_mode(argc, argv)) {
    default_poll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, timed_poll);
    const Figures f = scroll_list(std::atoi(mode->c_str()));
    std::printf("%.3f %.3f %.3f %.0f\n", f.busy_ms, f.interval_ms, f.phase_ms, f.frames);
    std::fflush(stdout);
    // Tearing down the rows is not what is measured.
    _exit(0);
  }
  bench::remember_self(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
