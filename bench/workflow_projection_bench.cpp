// Building and publishing the window's projection from one model snapshot
// and the workflow's state, against a plain deep copy of the projection it
// builds; a publication with nothing changed; and the window's 40 ms poll
// when nothing changed. Arguments: meshes, peers per mesh.

#include <benchmark/benchmark.h>

#include "core/app/view/projection.hpp"
#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace {

using namespace corvanta;
using namespace corvanta::app;
using namespace corvanta::app::workflow;

// A model snapshot of running meshes, each with `peers` peers, half online.
ModelSnapshot snapshot_of_meshes(int meshes, int peers) {
  ModelSnapshot snapshot;
  for (int m = 0; m < meshes; ++m) {
    MeshSnapshot mesh;
    mesh.id = "mesh-" + std::to_string(m);
    mesh.draft.mesh_name = "Mesh number " + std::to_string(m);
    mesh.password_cache_state = PasswordCacheState::Found;
    control::StatusReply status;
    status.connected = true;
    status.overlay_ip = "10.77.0." + std::to_string(m + 1);
    std::vector<control::PeerEntryWire> entries;
    entries.reserve(peers);
    for (int p = 0; p < peers; ++p) {
      control::PeerEntryWire peer;
      peer.peer_id = "peer-identifier-" + std::to_string(m * 100000 + p) + "-abcdefghijklmnopqrstuvwxyz";
      peer.display_name = "Device " + std::to_string(p);
      peer.online = p % 2 == 0;
      entries.push_back(std::move(peer));
    }
    mesh.run_state.state = MeshRunState::Running{status, std::move(entries)};
    snapshot.meshes.push_back(std::move(mesh));
  }
  return snapshot;
}

struct Workflow {
  explicit Workflow(const benchmark::State& state) {
    services->fixed = std::make_shared<const ModelSnapshot>(
        snapshot_of_meshes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    shared->services = services;
  }
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<testing::FakeServices> services = std::make_shared<testing::FakeServices>();
};

void sizes(benchmark::internal::Benchmark* bench) {
  bench->Args({10, 200})->Args({10, 10000})->Unit(benchmark::kMicrosecond);
}

// The loop's round when something changed: the inputs are taken, the
// projection is built and compared with the last, and published.
void BM_BuildAndPublish(benchmark::State& state) {
  Workflow workflow(state);
  for (auto _ : state) {
    // A state change each round, so the round builds and publishes.
    workflow.shared->state.lock()->notice = std::to_string(workflow.shared->projection.lock()->sequence);
    publish_build(*workflow.shared, build_projection(*workflow.shared));
  }
}
BENCHMARK(BM_BuildAndPublish)->Apply(sizes);

void BM_DeepCopyBaseline(benchmark::State& state) {
  Workflow workflow(state);
  publish_build(*workflow.shared, build_projection(*workflow.shared));
  const WorkflowProjection projection = *workflow.shared->projection.lock();
  for (auto _ : state) {
    WorkflowProjection copy = projection;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopyBaseline)->Apply(sizes);

// The loop's round when nothing changed since the last publication.
void BM_PublishUnchanged(benchmark::State& state) {
  Workflow workflow(state);
  publish(*workflow.shared);
  for (auto _ : state) publish(*workflow.shared);
}
BENCHMARK(BM_PublishUnchanged)->Apply(sizes)->Unit(benchmark::kNanosecond);

void BM_CurrentProjectionUnchanged(benchmark::State& state) {
  Workflow workflow(state);
  publish(*workflow.shared);
  const WorkflowHandle handle = make_workflow_handle(workflow.shared);
  const uint64_t known = current_projection(handle, std::nullopt)->sequence;
  for (auto _ : state) benchmark::DoNotOptimize(current_projection(handle, known));
}
BENCHMARK(BM_CurrentProjectionUnchanged)->Apply(sizes)->Unit(benchmark::kNanosecond);

// Ordering a mesh's peers by name, as each change of its peer list does:
// names of plain letters and digits, and names with accents.
void BM_OrderPeersByName(benchmark::State& state) {
  const bool accents = state.range(1) != 0;
  ModelSnapshot snapshot = snapshot_of_meshes(1, static_cast<int>(state.range(0)));
  MeshSnapshot& mesh = snapshot.meshes.front();
  auto& running = std::get<MeshRunState::Running>(mesh.run_state.state);
  std::vector<control::PeerEntryWire> entries(running.peers.begin(), running.peers.end());
  for (std::size_t p = 0; p < entries.size(); ++p) {
    // Shuffled, so that sorting has work to do.
    const std::size_t n = (p * 7919) % entries.size();
    entries[p].display_name = (accents ? "\u00c9mile's r\u00e9seau " : "Device ") + std::to_string(n);
  }
  running.peers = SharedList<control::PeerEntryWire>(std::move(entries));
  for (auto _ : state) benchmark::DoNotOptimize(ordered_peer_rows(mesh));
}
BENCHMARK(BM_OrderPeersByName)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
