// The mesh page of a mesh with 10,000 peers on the framework's headless host,
// text measured through Pango: the first mount of the page, then projections
// that change one peer's latency and only the mesh's uptime. Each update is
// reported with its operations: all of them (`ops`) and those on views of the
// peer list outside the changed row (`list_ops_elsewhere`).
//
// Aims (against the mount of the same run): one latency at most 1/50 of the
// mount with operations for that row only; the uptime at most 1/200 with no
// operation for the list. The page mounts only the rows near its viewport,
// so the changed peer is one on screen.
//
// Run: build/release/bench/peer_list_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/pango_text_service.hpp"
#include "bench/peer_list_mesh.hpp"
#include "src/app/pages/mesh_page.hpp"
#include "src/app/view/palette.hpp"
#include "vyx/reactive/scope.hpp"
#include "vyx/testing/harness.hpp"

namespace corvanta::app::pages {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeers = 10'000;
// On screen: only rows near the viewport are mounted.
constexpr int kChangedPeer = 5;

using bench_support::bench_peer_id;
using bench_support::bench_projection;

workflow::MeshRow bench_mesh() { return bench_support::bench_mesh(kPeers); }

// The page mounted on its own host, fed the way the view update task feeds it.
struct BenchPage {
  BenchPage() : h(640, 900, std::make_unique<vyx::bench_support::PangoTextService>()) {}

  void mount(const workflow::MeshRow& row) {
    h.ctx.root_scope().run([&] {
      mesh_list = vyx::create_signal(MeshList{{row}, std::nullopt}, vyx::by_value<MeshList>());
      projection = vyx::create_signal(std::optional<WorkflowProjection>(bench_projection(row)),
                                      vyx::by_value<std::optional<WorkflowProjection>>());
    });
    h.mount(mesh_page(mesh_list, projection, view::theme_palette(), vyx::Sender<UiAction>()));
  }
  // The workflow's part (building the values) is not timed; what the view
  // update task and the page do with them is.
  std::function<void()> publisher(const workflow::MeshRow& row) {
    return [this, list = MeshList{{row}, std::nullopt}, built = bench_projection(row)]() mutable {
      h.act([&] {
        vyx::batch([&] {
          mesh_list.set(std::move(list));
          projection.set(std::move(built));
        });
      });
    };
  }
  const vyx::testing::TestNode* by_id(const std::string& id) const {
    for (uint32_t n = 1; n < 4 * kPeers * 16; ++n) {
      const vyx::testing::TestNode* node = h.host->node(n);
      if (node && node->props && node->props->identifier && *node->props->identifier == id) return node;
    }
    return nullptr;
  }
  void subtree(uint32_t id, std::set<uint32_t>& out) const {
    out.insert(id);
    if (const vyx::testing::TestNode* n = h.host->node(id)) {
      for (uint32_t kid : n->children) subtree(kid, out);
    }
  }
  std::size_t ops_since(std::size_t batch, const std::set<uint32_t>* only = nullptr) const {
    std::size_t count = 0;
    for (std::size_t b = batch; b < h.host->batches.size(); ++b) {
      for (const vyx::HostOp& op : h.host->batches[b]) {
        bool counted = only == nullptr;
        std::visit([&](const auto& o) {
          if constexpr (requires { o.id; }) counted = counted || only->contains(o.id);
        }, op);
        count += counted;
      }
    }
    return count;
  }

  vyx::testing::Harness h;
  vyx::Signal<MeshList> mesh_list;
  vyx::Signal<std::optional<WorkflowProjection>> projection;
};

void BM_PeerListMount(benchmark::State& state) {
  const workflow::MeshRow row = bench_mesh();
  double ops = 0;
  for (auto _ : state) {
    auto page = std::make_unique<BenchPage>();
    const auto start = Clock::now();
    page->mount(row);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ops = static_cast<double>(page->ops_since(0));
  }
  state.counters["ops"] = ops;
}
BENCHMARK(BM_PeerListMount)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Mounted once; each iteration publishes a projection that differs from the
// last in `change` only.
template <typename Change>
void run_update(benchmark::State& state, Change change) {
  workflow::MeshRow row = bench_mesh();
  BenchPage page;
  page.mount(row);
  // Views of the list, the changed row excepted.
  const vyx::testing::TestNode* changed = page.by_id("peer:" + bench_peer_id(kChangedPeer));
  const vyx::testing::TestNode* first = page.by_id("peer:" + bench_peer_id(0));
  // The first row of the second group of rows.
  const vyx::testing::TestNode* last = page.by_id("peer:" + bench_peer_id(16));
  if (!changed || !first || !last) {
    state.SkipWithError("the peer rows are not mounted");
    return;
  }
  // The card: the nearest view above both rows.
  std::set<uint32_t> above_first;
  for (uint32_t at = first->parent; page.h.host->node(at); at = page.h.host->node(at)->parent) above_first.insert(at);
  uint32_t card = last->parent;
  while (!above_first.contains(card)) card = page.h.host->node(card)->parent;
  // The changed row's block (its line and detail), a child of one of the
  // card's groups of rows.
  uint32_t changed_block = changed->parent;
  while (page.h.host->node(page.h.host->node(changed_block)->parent)->parent != card) {
    changed_block = page.h.host->node(changed_block)->parent;
  }
  std::set<uint32_t> list_views;
  page.subtree(card, list_views);
  std::set<uint32_t> changed_views;
  page.subtree(changed_block, changed_views);
  for (uint32_t id : changed_views) list_views.erase(id);

  double ops = 0;
  double elsewhere = 0;
  int n = 0;
  for (auto _ : state) {
    change(row, ++n);
    std::function<void()> publish = page.publisher(row);
    const std::size_t batch = page.h.host->batches.size();
    const auto start = Clock::now();
    publish();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ops += static_cast<double>(page.ops_since(batch));
    elsewhere += static_cast<double>(page.ops_since(batch, &list_views));
    page.h.host->batches.clear();
  }
  state.counters["ops"] = benchmark::Counter(ops, benchmark::Counter::kAvgIterations);
  state.counters["list_ops_elsewhere"] = benchmark::Counter(elsewhere, benchmark::Counter::kAvgIterations);
}

void BM_PeerListOneLatency(benchmark::State& state) {
  run_update(
      state, [](workflow::MeshRow& row, int n) { row.peers.edit()[kChangedPeer].latency_text = std::to_string(100 + n % 2) + " ms"; });
}
BENCHMARK(BM_PeerListOneLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PeerListUptimeOnly(benchmark::State& state) {
  run_update(
      state,
      [](workflow::MeshRow& row, int n) {
        row.uptime_text = "00:00:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60);
      });
}
BENCHMARK(BM_PeerListUptimeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace corvanta::app::pages
