// Publishing a build under the commit rule (copy, replace, compare) against a
// plain deep copy of the same projection, and the window's 40 ms poll when
// nothing changed.

#include <benchmark/benchmark.h>

#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace {

using namespace corvanta;
using namespace corvanta::app::workflow;

std::vector<MeshRow> rows(int meshes, int peers) {
  std::vector<MeshRow> out;
  for (int m = 0; m < meshes; ++m) {
    MeshRow row{"mesh-" + std::to_string(m), "Mesh number " + std::to_string(m), {}, std::nullopt};
    for (int p = 0; p < peers; ++p) {
      row.peers.push_back(PeerRow{"peer-identifier-" + std::to_string(m * 1000 + p), "Device " + std::to_string(p),
                                  false, false});
    }
    out.push_back(std::move(row));
  }
  return out;
}

struct Workflow {
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
};

void BM_PublishBuild(benchmark::State& state) {
  Workflow workflow;
  const auto meshes = rows(10, 200);
  for (auto _ : state) {
    ProjectionBuild build = numbered_build(*workflow.shared, [&](ProjectionBuild& b) { b.meshes = meshes; });
    publish_build(*workflow.shared, std::move(build));
  }
}
BENCHMARK(BM_PublishBuild);

// The whole round of the loop: build from the services, publish, compare.
void BM_BuildPublishCompare(benchmark::State& state) {
  Workflow workflow;
  auto services = std::make_shared<testing::FakeServices>();
  services->model.meshes = rows(10, 200);
  for (int m = 0; m < 10; ++m) services->meshes.push_back("mesh-" + std::to_string(m));
  workflow.shared->services = services;
  for (auto _ : state) publish_build(*workflow.shared, build_projection(*workflow.shared));
}
BENCHMARK(BM_BuildPublishCompare);

void BM_DeepCopyBaseline(benchmark::State& state) {
  WorkflowProjection projection;
  projection.meshes = rows(10, 200);
  for (auto _ : state) {
    WorkflowProjection copy = projection;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopyBaseline);

void BM_CurrentProjectionUnchanged(benchmark::State& state) {
  Workflow workflow;
  workflow.shared->projection.lock()->meshes = rows(10, 200);
  const WorkflowHandle handle = make_workflow_handle(workflow.shared);
  const uint64_t known = current_projection(handle, std::nullopt)->sequence;
  for (auto _ : state) benchmark::DoNotOptimize(current_projection(handle, known));
}
BENCHMARK(BM_CurrentProjectionUnchanged);

}  // namespace
