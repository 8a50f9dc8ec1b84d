// A 1000-command canvas whose first variable command is at index 500, on a
// 1920 × 1080 canvas at scale 2: the paint after one variable change (a
// partial redraw from the prefix snapshot) against a full replay of the list.
// The counters report the tiles re-uploaded per paint.
#include <benchmark/benchmark.h>

#include <bit>

#include "host/canvas/canvas_view.hpp"

namespace {

using namespace vyx;
using vyx::host::CanvasState;
namespace cmd = canvas_cmd;

std::shared_ptr<const CanvasCommandList> bench_list() {
  std::vector<CanvasCommand> list;
  for (int i = 0; i < 1000; ++i) {
    const float x = float((i * 37) % 1800), y = float((i * 53) % 1000);
    if (i % 2 == 0) list.push_back(cmd::FillStyle{CanvasPaint::solid(0x3366CCFFu + uint32_t(i))});
    else list.push_back(cmd::FillRect{CanvasValue::lit(x), CanvasValue::lit(y), CanvasValue::lit(60), CanvasValue::lit(40)});
  }
  // The first command that uses a variable sits at index 500.
  list[500] = cmd::FillRect{CanvasValue::var(0), CanvasValue::lit(200), CanvasValue::lit(60), CanvasValue::lit(40)};
  return make_canvas_commands(std::move(list));
}

UniformUpdate at(float x) { return {0, kCanvasVarNumber, std::bit_cast<uint32_t>(x)}; }

void BM_CanvasPartialRedraw(benchmark::State& bench) {
  CanvasState state;
  host::store_canvas_commands(state, bench_list());
  host::store_canvas_variables(state, {at(100)});
  host::render_canvas(state, 1920, 1080, 2.0);
  float x = 100;
  size_t uploaded = 0;
  for (auto _ : bench) {
    x = x == 100 ? 110 : 100;
    host::store_canvas_variables(state, {at(x)});
    host::render_canvas(state, 1920, 1080, 2.0);
    uploaded += state.last_uploaded;
  }
  bench.counters["tiles_uploaded"] = benchmark::Counter(double(uploaded), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CanvasPartialRedraw)->Unit(benchmark::kMillisecond);

void BM_CanvasFullReplay(benchmark::State& bench) {
  CanvasState state;
  host::store_canvas_commands(state, bench_list());
  host::store_canvas_variables(state, {at(100)});
  host::render_canvas(state, 1920, 1080, 2.0);
  size_t uploaded = 0;
  for (auto _ : bench) {
    state.damage = host::CanvasDamage::full();
    host::render_canvas(state, 1920, 1080, 2.0);
    uploaded += state.last_uploaded;
  }
  bench.counters["tiles_uploaded"] = benchmark::Counter(double(uploaded), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CanvasFullReplay)->Unit(benchmark::kMillisecond);

}  // namespace
