// A 1000-row list (row: view, icon, text, badge) as the framework mounts it,
// and a one-row text update, replayed through a real surface's sink and pump.
// Each is reported with the ratio to building or updating the same GtkBox and
// GtkLabel tree by hand in the same run (aims: mount within 2x, update well
// under 1 ms), a layout pass that changes one value of every row, and the
// heap the mounted list keeps against the hand-built one. Needs a display:
// run it under Xvfb.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_runs.hpp"
#include "bench/resident_memory.hpp"

#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/element/element.hpp"
#include "vyx/testing/fake_text_service.hpp"
#include "vyx/testing/harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 1000;

struct Captured {
  std::vector<vyx::OpBatch> mount;
  std::vector<vyx::OpBatch> update;
};

// The framework's batches, from the headless host with fixed-width text.
const Captured& captured() {
  static const Captured batches = [] {
    vyx::testing::Harness h(400, 300, std::make_unique<vyx::testing::FakeTextService>());
    auto first = h.signal(std::string("Row 0"));
    h.mount(vyx::component("List", [first] {
      return [first] {
        std::vector<vyx::Element> rows;
        for (int i = 0; i < kRows; ++i) {
          vyx::Element label = i == 0 ? vyx::text([first] { return first.get(); }, vyx::Styles().grow())
                                      : vyx::text("Row " + std::to_string(i), vyx::Styles().grow());
          rows.push_back(vyx::row(vyx::Styles().items_center().gap(6).padding(4, 8))
                             .child(vyx::view(vyx::Styles().size(16, 16)))
                             .child(std::move(label))
                             .child(vyx::text(std::to_string(i % 100))));
        }
        return vyx::column().children(std::move(rows));
      };
    }));
    Captured c;
    c.mount = h.host->batches;
    h.host->batches.clear();
    h.act([&] { first.set("Row 0, renamed"); });
    c.update = h.host->batches;
    return c;
  }();
  return batches;
}

struct Replay {
  std::shared_ptr<vyx::host::Surface> surface = vyx::host::create_surface(vyx::DisplayInfo{}, std::make_shared<vyx::host::PlainHooks>());
  std::unique_ptr<vyx::host::SurfaceSink> sink;
  Replay() {
    surface->inbox = std::make_shared<vyx::host::SurfaceInbox>();
    sink = std::make_unique<vyx::host::SurfaceSink>(surface->inbox, surface->wake_pending, surface);
  }
  ~Replay() { vyx::host::destroy_surface(*surface); }
  // The engine hands its batches over: they are moved in, as it does.
  void play(std::vector<vyx::OpBatch> batches) {
    for (auto& b : batches) sink->push_op_batch(std::move(b));
    vyx::host::pump_surface(*surface);
  }
};

void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

GtkWidget* hand_built_list(std::vector<GtkWidget*>* labels) {
  GtkWidget* list = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  for (int i = 0; i < kRows; ++i) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* icon = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(icon, 16, 16);
    GtkWidget* label = gtk_label_new(("Row " + std::to_string(i)).c_str());
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(row), icon);
    gtk_box_append(GTK_BOX(row), label);
    gtk_box_append(GTK_BOX(row), gtk_label_new(std::to_string(i % 100).c_str()));
    gtk_box_append(GTK_BOX(list), row);
    if (labels) labels->push_back(label);
  }
  return list;
}

void BM_MountList(benchmark::State& state) {
  const Captured& c = captured();
  double host = 0;
  double by_hand = 0;
  for (auto _ : state) {
    {
      Replay replay;
      std::vector<vyx::OpBatch> batches = c.mount;
      auto start = Clock::now();
      replay.play(std::move(batches));
      host += std::chrono::duration<double>(Clock::now() - start).count();
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    auto start = Clock::now();
    GtkWidget* list = hand_built_list(nullptr);
    by_hand += std::chrono::duration<double>(Clock::now() - start).count();
    g_object_unref(list);
    drain_main_context();
  }
  state.counters["vs_gtk_box"] = host / by_hand;
  std::size_t ops = 0;
  for (const auto& b : c.mount) ops += b.size();
  state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_MountList)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UpdateOneRow(benchmark::State& state) {
  const Captured& c = captured();
  Replay replay;
  replay.play(c.mount);
  std::vector<GtkWidget*> labels;
  GtkWidget* list = hand_built_list(&labels);
  double host = 0;
  double by_hand = 0;
  int n = 0;
  for (auto _ : state) {
    std::vector<vyx::OpBatch> batches = c.update;
    auto start = Clock::now();
    replay.play(std::move(batches));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    host += took;
    state.SetIterationTime(took);
    start = Clock::now();
    gtk_label_set_text(GTK_LABEL(labels[0]), ++n % 2 ? "Row 0, renamed" : "Row 0");
    by_hand += std::chrono::duration<double>(Clock::now() - start).count();
    drain_main_context();
  }
  g_object_unref(list);
  state.counters["vs_gtk_label"] = host / by_hand;
  std::size_t ops = 0;
  for (const auto& b : c.update) ops += b.size();
  state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_UpdateOneRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The row views under the list view of a mounted surface.
std::vector<uint32_t> row_nodes(const Replay& replay) {
  std::vector<uint32_t> nodes;
  GtkWidget* list = gtk_widget_get_first_child(GTK_WIDGET(replay.surface->root()));
  for (GtkWidget* row = list ? gtk_widget_get_first_child(list) : nullptr; row; row = gtk_widget_get_next_sibling(row)) {
    nodes.push_back(vyx::host::view_state(VYX_VIEW(row))->node_id);
  }
  return nodes;
}

// A layout pass in which every row changes one animated value: a paint
// value (opacity, argument 0) or transform slot 3 (argument 1), against
// setting the opacity or queueing an allocation of every hand-built row.
void BM_LayoutPassEveryRow(benchmark::State& state) {
  const bool geometry = state.range(0) == 1;
  Replay replay;
  replay.play(captured().mount);
  const std::vector<uint32_t> rows = row_nodes(replay);
  std::vector<GtkWidget*> hand_rows;
  GtkWidget* list = hand_built_list(nullptr);
  for (GtkWidget* row = gtk_widget_get_first_child(list); row; row = gtk_widget_get_next_sibling(row)) {
    hand_rows.push_back(row);
  }
  double host = 0;
  double by_hand = 0;
  float value = 0.5f;
  for (auto _ : state) {
    value = value == 0.5f ? 0.75f : 0.5f;
    {
      auto tree = replay.surface->layout_tree.borrow_mut();
      for (uint32_t node : rows) {
        vyx::ChangedValue v;
        v.kind = geometry ? 4 : 0;
        v.slot = geometry ? 3 : 0;
        v.value = value;
        tree->set_value(node, v);
      }
    }
    auto start = Clock::now();
    vyx::host::apply_layout_pass(*replay.surface);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    host += took;
    state.SetIterationTime(took);
    start = Clock::now();
    for (GtkWidget* row : hand_rows) {
      if (geometry) {
        gtk_widget_queue_allocate(row);
      } else {
        gtk_widget_set_opacity(row, value);
      }
    }
    by_hand += std::chrono::duration<double>(Clock::now() - start).count();
    drain_main_context();
  }
  g_object_unref(list);
  state.counters["vs_gtk"] = host / by_hand;
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_LayoutPassEveryRow)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Heap bytes a mounted list keeps, measured in a fresh process in which GLib's
// slices come from malloc. Both sides are built once and dropped first, so
// type registrations and other first-use costs stay out of the figure. The
// mount keeps what the surface holds for its views (widgets, view states,
// registry, layout tree), not the captured operations it shares records with.
std::size_t kept_by_mount(bool host) {
  const Captured& c = captured();
  auto mount = [&] {
    if (!host) return std::shared_ptr<void>(hand_built_list(nullptr), g_object_unref);
    auto replay = std::make_shared<Replay>();
    replay->play(c.mount);
    return std::shared_ptr<void>(replay);
  };
  mount().reset();
  drain_main_context();
  const std::size_t before = bench::heap_in_use_bytes();
  std::shared_ptr<void> kept = mount();
  drain_main_context();
  return bench::heap_in_use_bytes() - before;
}

void BM_MountMemory(benchmark::State& state) {
  auto figure = [](const char* mode) {
    unsigned long long bytes = 0;
    if (std::sscanf(bench::run_child(mode).c_str(), "%llu", &bytes) != 1) {
      std::fprintf(stderr, "the %s run printed no figure\n", mode);
      std::abort();
    }
    return static_cast<double>(bytes);
  };
  // Read by GLib as it loads, so it must be in the child's environment.
  g_setenv("G_SLICE", "always-malloc", TRUE);
  std::vector<double> host;
  std::vector<double> by_hand;
  for (auto _ : state) {
    host.push_back(figure("memory-host"));
    by_hand.push_back(figure("memory-gtk"));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double views = kRows * 4.0;
  state.counters["host_B_per_view"] = median(host) / views;
  state.counters["gtk_B_per_widget"] = median(by_hand) / views;
  state.counters["vs_gtk_box"] = median(host) / median(by_hand);
}
BENCHMARK(BM_MountMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::string> child = bench::child_mode(argc, argv);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "host_apply_bench needs a display\n");
    return 1;
  }
  if (child) {
    std::printf("%zu\n", kept_by_mount(*child == "memory-host"));
    std::fflush(stdout);
    _exit(0);
  }
  bench::remember_self(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
