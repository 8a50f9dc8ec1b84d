// A 1000-row list mounted the way the window shell mounts its content (a
// host in a window, the framework's application started on it, the page
// mounted on the engine thread), against the same rows built as GtkBox and
// GtkLabel widgets in a scrolled window of the same window. Each run is a
// fresh process, so resident memory starts from the same point:
//
// - mount time: from starting the application (or building the boxes) to
//   the end of the first frame that shows every row laid out;
// - resident memory: VmRSS after that frame, less VmRSS before the mount.
//
// Aims: both at most 1.5x the GtkBox list in the same run. Needs a display:
// run it under Xvfb (tests/with-test-env build/release/bench/list_mount_bench).

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_runs.hpp"
#include "bench/resident_memory.hpp"
#include "host/app.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/element/element.hpp"
#include "vyx/reconciler/reconciler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 1000;
constexpr int kViewsPerRow = 4;

void iterate_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
}

// The window both lists go into, shown and drawn once with some text, so
// that neither pays for the display's and the fonts' first use.
GtkWindow* warm_window(GtkWidget* child) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 480, 800);
  gtk_window_set_child(window, child);
  bool mapped = false;
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &mapped);
  gtk_window_present(window);
  iterate_until([&] { return mapped; });
  for (int i = 0; i < 20 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  return window;
}

// Runs until a frame was painted after `ready` held.
void until_painted(GtkWidget* widget, const std::function<bool()>& ready) {
  struct Watch {
    std::function<bool()> ready;
    bool done = false;
  } watch{ready};
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                      auto* w = static_cast<Watch*>(data);
                                      if (w->ready()) w->done = true;
                                    }),
                                    &watch);
  iterate_until([&] {
    if (!watch.done && watch.ready()) gtk_widget_queue_draw(widget);
    return watch.done;
  });
  g_signal_handler_disconnect(clock, handler);
}

struct Figures {
  double ms = 0;
  long kib = 0;
};

Figures mount_gtk() {
  GtkWidget* scroller = gtk_scrolled_window_new();
  GtkWidget* warm = gtk_label_new("Row 0 12");
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), warm);
  GtkWindow* window = warm_window(scroller);
  const long before = bench::resident_kib();
  auto start = Clock::now();
  GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  for (int i = 0; i < kRows; ++i) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_start(row, 8);
    gtk_widget_set_margin_end(row, 8);
    gtk_widget_set_margin_top(row, 4);
    gtk_widget_set_margin_bottom(row, 4);
    GtkWidget* icon = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(icon, 16, 16);
    GtkWidget* label = gtk_label_new(("Row " + std::to_string(i)).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(row), icon);
    gtk_box_append(GTK_BOX(row), label);
    gtk_box_append(GTK_BOX(row), gtk_label_new(std::to_string(i % 100).c_str()));
    gtk_box_append(GTK_BOX(list), row);
  }
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
  GtkWidget* last = gtk_widget_get_last_child(list);
  until_painted(scroller, [&] { return gtk_widget_get_height(last) > 0; });
  Figures f{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), bench::resident_kib() - before};
  gtk_window_destroy(window);
  return f;
}

vyx::Element list_page() {
  std::vector<vyx::Element> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(vyx::row(vyx::Styles().items_center().gap(6).padding(4, 8))
                       .child(vyx::view(vyx::Styles().size(16, 16)))
                       .child(vyx::text("Row " + std::to_string(i), vyx::Styles().grow()))
                       .child(vyx::text(std::to_string(i % 100))));
  }
  return vyx::scroll_view(false, vyx::Styles().grow()).children(std::move(rows));
}

Figures mount_vyx() {
  // As the window shell does: the host paints and edits text through these.
  vyx::host::HostConfig config = vyx::host::default_host_config();
  config.hooks = std::make_shared<vyx::host::RenderHooks>();
  std::shared_ptr<vyx::host::VyxHost> host = vyx::host::create_host(std::move(config));
  GtkWindow* window = warm_window(host->widget());
  // Warm the host's text drawing as the GtkBox list warms GtkLabel.
  {
    GtkWidget* label = gtk_label_new("Row 0 12");
    gtk_overlay_add_overlay(host->overlay(), label);
    for (int i = 0; i < 20 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    gtk_overlay_remove_overlay(host->overlay(), label);
  }
  const long before = bench::resident_kib();
  auto start = Clock::now();
  vyx::host::HostApp app;
  app.root = [](vyx::EngineContext& ctx) { vyx::mount_root(ctx, list_page()); };
  if (!vyx::host::start_host_app(*host, std::move(app))) std::abort();
  const std::shared_ptr<vyx::host::Surface>& surface = host->surface();
  // Node ids count from 2 in mount order: the list, then each row's four
  // views. The last row's badge laid out means every row is.
  constexpr uint32_t kLastView = 2 + kRows * kViewsPerRow;
  until_painted(GTK_WIDGET(surface->root()), [&] {
    VyxView* last = surface->applier.borrow()->registry.find(kLastView);
    return last && vyx::host::view_state(last)->frame.width > 0;
  });
  Figures f{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), bench::resident_kib() - before};
  gtk_window_destroy(window);
  return f;
}

Figures run_child(const char* mode) {
  Figures f;
  if (std::sscanf(bench::run_child(mode).c_str(), "%lf %ld", &f.ms, &f.kib) != 2) {
    std::fprintf(stderr, "the %s run printed no figures\n", mode);
    std::abort();
  }
  return f;
}

void BM_ListMount(benchmark::State& state) {
  std::vector<double> vyx_ms, gtk_ms, vyx_kib, gtk_kib;
  for (auto _ : state) {
    Figures g = run_child("gtk");
    Figures v = run_child("vyx");
    state.SetIterationTime(v.ms / 1000.0);
    vyx_ms.push_back(v.ms);
    gtk_ms.push_back(g.ms);
    vyx_kib.push_back(static_cast<double>(v.kib));
    gtk_kib.push_back(static_cast<double>(g.kib));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["vyx_ms"] = median(vyx_ms);
  state.counters["gtk_ms"] = median(gtk_ms);
  state.counters["time_ratio"] = median(vyx_ms) / median(gtk_ms);
  state.counters["vyx_MiB"] = median(vyx_kib) / 1024;
  state.counters["gtk_MiB"] = median(gtk_kib) / 1024;
  state.counters["memory_ratio"] = median(vyx_kib) / median(gtk_kib);
}
BENCHMARK(BM_ListMount)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "list_mount_bench needs a display\n");
    return 1;
  }
  if (std::optional<std::string> mode = bench::child_mode(argc, argv)) {
    Figures f = *mode == "vyx" ? mount_vyx() : mount_gtk();
    std::printf("%.3f %ld\n", f.ms, f.kib);
    std::fflush(stdout);
    // The process ends here: its memory is what was measured.
    _exit(0);
  }
  bench::remember_self(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
