// The main window's body (the real pages, mounted as the window shell mounts
// them, on the headless test host) fed by the window shell's publish path:
//
// - first mount: a fresh body given a projection of ten running meshes, to
//   the end of the host's first frame; counter `ops`: host operations;
// - uptime tick: the same projection again with only the current mesh's
//   uptime changed; counters `ops` (host operations per tick) and
//   `other_tile_ops` (operations on the views of the nine other tiles).
//   Aims: at most a tenth of the first mount in time and operations, and no
//   operation for another tile;
// - unchanged projection: ten meshes of 1,000 peers each, published once;
//   each wake of the view update task then copies it out of the view slot
//   and finds nothing changed. Against a deep copy of that projection. Aim:
//   at most 3x the copy.
//
// Run it from a release build: build/release/bench/main_window_pages_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/app/pages/page_fixture.hpp"

namespace {

using corvanta::app::pages::testing::made_up_mesh;
using corvanta::app::pages::testing::made_up_projection;
using corvanta::app::pages::testing::PageFixture;
using corvanta::app::workflow::MeshRow;
using corvanta::app::workflow::PeerRow;
using corvanta::app::workflow::WorkflowProjection;

WorkflowProjection running_meshes(int peers_each) {
  std::vector<MeshRow> rows;
  for (int m = 0; m < 10; ++m) {
    MeshRow row = made_up_mesh("mesh" + std::to_string(m), "Mesh " + std::to_string(m));
    row.device_name = "Alpha";
    row.role_text = "Owner";
    row.status_text = "Connected";
    row.status = corvanta::app::workflow::MeshRowStatus::Plain;
    row.healthy = true;
    row.uptime_text = "00:10:00";
    row.address_text = "10.77.0." + std::to_string(m + 2);
    for (int p = 0; p < peers_each; ++p) {
      PeerRow peer;
      peer.peer_id = "peer" + std::to_string(p) + "-of-" + std::to_string(m);
      peer.name = "Device " + std::to_string(p);
      peer.desktop.allowed = p % 3 == 0;
      peer.desktop.available = p % 5 == 0;
      row.peers.edit().push_back(std::move(peer));
    }
    rows.push_back(std::move(row));
  }
  WorkflowProjection projection = made_up_projection(std::move(rows));
  projection.selected_mesh = "mesh0";
  return projection;
}

std::size_t ops_since(const PageFixture& page, std::size_t first_batch) {
  std::size_t ops = 0;
  for (std::size_t i = first_batch; i < page.h.host->batches.size(); ++i) ops += page.h.host->batches[i].size();
  return ops;
}

// The node ids of a subtree of the host's tree.
void collect_subtree(const PageFixture& page, uint32_t id, std::set<uint32_t>& out) {
  const vyx::testing::TestNode* node = page.h.host->node(id);
  if (!node) return;
  out.insert(id);
  for (uint32_t kid : node->children) collect_subtree(page, kid, out);
}

uint32_t op_target(const vyx::HostOp& op) {
  return std::visit(
      [](const auto& o) -> uint32_t {
        if constexpr (requires { o.id; }) {
          return o.id;
        } else {
          return 0;
        }
      },
      op);
}

void BM_FirstMountOfTenMeshes(benchmark::State& state) {
  const WorkflowProjection projection = running_meshes(0);
  std::size_t ops = 0;
  for (auto _ : state) {
    auto page = std::make_unique<PageFixture>();
    page->mount_main_window();
    page->publish(projection);
    ops = ops_since(*page, 0);
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_FirstMountOfTenMeshes)->Unit(benchmark::kMicrosecond);

void BM_UptimeTickOfTheCurrentMesh(benchmark::State& state) {
  WorkflowProjection projection = running_meshes(0);
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  std::set<uint32_t> other_tiles;
  for (int m = 1; m < 10; ++m) {
    // A tile is labelled with its mesh's name and state.
    if (const vyx::testing::TestNode* tile = page.by_label("Mesh " + std::to_string(m) + ", Connected")) {
      collect_subtree(page, tile->id, other_tiles);
    }
  }
  if (other_tiles.empty()) state.SkipWithError("no tiles of other meshes found");
  std::size_t ops = 0;
  std::size_t other_tile_ops = 0;
  int second = 0;
  for (auto _ : state) {
    second = (second + 1) % 60;
    char uptime[16];
    std::snprintf(uptime, sizeof uptime, "00:10:%02d", second);
    projection.meshes[0].uptime_text = uptime;
    const std::size_t before = page.h.host->batches.size();
    page.publish(projection);
    ops += ops_since(page, before);
    for (std::size_t i = before; i < page.h.host->batches.size(); ++i) {
      for (const vyx::HostOp& op : page.h.host->batches[i]) other_tile_ops += other_tiles.contains(op_target(op));
    }
    // The headless host keeps every batch; a long run should not measure that.
    state.PauseTiming();
    page.h.host->batches.clear();
    state.ResumeTiming();
  }
  state.counters["ops"] = benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kAvgIterations);
  state.counters["other_tile_ops"] = static_cast<double>(other_tile_ops);
}
BENCHMARK(BM_UptimeTickOfTheCurrentMesh)->Unit(benchmark::kMicrosecond);

void BM_UnchangedLargeProjectionThroughTheViewTask(benchmark::State& state) {
  const WorkflowProjection projection = running_meshes(1000);
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  const std::size_t before = page.h.host->batches.size();
  // The slot keeps the published snapshot; each wake makes the task copy it
  // out and find nothing changed.
  for (auto _ : state) {
    page.context.wake_sender.try_send(corvanta::app::view::ViewWake{});
    page.h.update();
  }
  if (ops_since(page, before) != 0) state.SkipWithError("an unchanged projection changed the views");
}
BENCHMARK(BM_UnchangedLargeProjectionThroughTheViewTask)->Unit(benchmark::kMicrosecond);

void BM_DeepCopyOfTheLargeProjection(benchmark::State& state) {
  const WorkflowProjection projection = running_meshes(1000);
  for (auto _ : state) {
    WorkflowProjection copy = projection;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopyOfTheLargeProjection)->Unit(benchmark::kMicrosecond);

}  // namespace
