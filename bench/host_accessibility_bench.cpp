// 500 labelled views re-rendered: restyled with their props and labels sent
// again unchanged (argument 0), or with a new label each (argument 1). The
// first should cost no accessible calls at all, and the time to see that
// should stay small against the second. Needs a display: run it under Xvfb.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "host/hooks.hpp"
#include "host/view/accessibility.hpp"
#include "host/surface.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kViews = 500;
// Views take ids 100 to 599, clear of id 1, which the mount names as their parent.
constexpr uint32_t kFirst = 100;

// Each call allocates a new string, so an unchanged label arrives as equal text behind a different
// pointer: label(7, 0) gives "row 7 0" every time.
std::shared_ptr<const std::string> label(uint32_t i, int generation) {
  return std::make_shared<const std::string>("row " + std::to_string(i) + " " + std::to_string(generation));
}

vyx::OpBatch rerender(int generation, int label_generation) {
  vyx::OpBatch b;
  for (uint32_t i = 0; i < kViews; ++i) {
    auto style = std::make_shared<vyx::Style>();
    // Odd generations get 0.5 and even ones 0.75, so consecutive passes always differ in style,
    // even when the labels stay the same.
    style->opacity = generation % 2 ? 0.5f : 0.75f;
    b.push_back(vyx::op::SetStyle{style, kFirst + i});
    auto props = std::make_shared<vyx::ViewProps>();
    props->label = label(i, label_generation);
    b.push_back(vyx::op::SetViewProps{props, kFirst + i});
  }
  return b;
}

void BM_Rerender(benchmark::State& state) {
  const bool relabel = state.range(0) == 1;
  auto surface = vyx::host::create_surface(vyx::DisplayInfo{}, std::make_shared<vyx::host::PlainHooks>());
  surface->inbox = std::make_shared<vyx::host::SurfaceInbox>();
  auto apply = [&](vyx::OpBatch b) {
    surface->inbox->push(vyx::host::inbox::OpBatch{std::move(b)});
    vyx::host::pump_surface(*surface);
  };
  vyx::OpBatch mount;
  for (uint32_t i = 0; i < kViews; ++i) {
    mount.push_back(vyx::op::CreateView{kFirst + i, vyx::ViewKind::Plain});
    mount.push_back(vyx::op::InsertChild{.parent = 1, .child = kFirst + i});
  }
  apply(std::move(mount));
  // Untimed first render: it sets the "row i 0" labels that argument 0 then repeats in every timed
  // pass.
  apply(rerender(0, 0));

  int generation = 0;
  uint64_t calls = 0;
  for (auto _ : state) {
    ++generation;
    // Built before the clock starts, so allocating 500 styles, props and labels stays out of the
    // time. In pass 3, view 7 gets "row 7 3" with argument 1 and "row 7 0" with argument 0.
    vyx::OpBatch batch = rerender(generation, relabel ? generation : 0);
    // The counter is read as a difference around the pass, which leaves out calls made during the
    // mount.
    const uint64_t before = vyx::host::accessibility_gtk_calls();
    const auto start = Clock::now();
    apply(std::move(batch));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    calls += vyx::host::accessibility_gtk_calls() - before;
  }
  // kAvgIterations divides the sum by the iteration count, giving calls per pass.
  state.counters["gtk_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
  vyx::host::destroy_surface(*surface);
}
BENCHMARK(BM_Rerender)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "host_accessibility_bench needs a display\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
