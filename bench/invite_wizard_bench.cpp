// The add-device wizard in the main window's body (the real page router, on
// the headless test host) fed by the window shell's publish path:
//
// - first build: a fresh body given a projection whose wizard shows a link,
//   to the end of the host's first frame; counter `ops`: host operations;
// - countdown tick: the same projection again with only `seconds_left`
//   changed; counters `ops` (host operations per tick) and `qr_computations`
//   (how often the QR code was computed during the ticks). Aims: at most a
//   tenth of the first build in time and operations, and no QR code computed
//   again for the same link.
//
// Run it from a release build: build/release/bench/invite_wizard_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "src/app/invite_view/invite_wizard_view.hpp"
#include "src/app/pages/page_fixture.hpp"

namespace {

using corvanta::app::pages::testing::made_up_mesh;
using corvanta::app::pages::testing::made_up_projection;
using corvanta::app::pages::testing::PageFixture;
using corvanta::app::workflow::InviteWizardState;
using corvanta::app::workflow::WorkflowProjection;

WorkflowProjection inviting_projection() {
  WorkflowProjection projection = made_up_projection({made_up_mesh("demo", "Demo Mesh")});
  InviteWizardState state;
  state.instance = "demo";
  state.mesh_name = "Demo Mesh";
  state.mesh_display_name = "Demo Mesh";
  state.readiness.kind = corvanta::app::workflow::ServiceReadiness::Kind::Ready;
  state.phase.kind = corvanta::app::InvitePhase::Kind::LinkShown;
  state.link = "corvanta://join?v=1&k=ab2cd3ef4gh5ij6kl7mn&r=rendezvous.example.net%3A443&m=Demo%20Mesh";
  state.require_approval = true;
  state.lifetime_secs = 120;
  state.seconds_left = 120;
  projection.invite_wizard = state;
  return projection;
}

std::size_t wizard_ops_since(const PageFixture& page, std::size_t first_batch) {
  std::size_t ops = 0;
  for (std::size_t i = first_batch; i < page.h.host->batches.size(); ++i) ops += page.h.host->batches[i].size();
  return ops;
}

void BM_FirstBuildOfTheInvitePage(benchmark::State& state) {
  const WorkflowProjection projection = inviting_projection();
  std::size_t ops = 0;
  for (auto _ : state) {
    auto page = std::make_unique<PageFixture>();
    page->mount_main_window();
    page->publish(projection);
    ops = wizard_ops_since(*page, 0);
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_FirstBuildOfTheInvitePage)->Unit(benchmark::kMicrosecond);

void BM_CountdownTick(benchmark::State& state) {
  WorkflowProjection projection = inviting_projection();
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  if (!page.by_id("invite-qr")) state.SkipWithError("no QR code on the invite page");
  const uint64_t computed_before = corvanta::app::invite_view::qr_image_computations();
  std::size_t ops = 0;
  uint64_t left = 120;
  for (auto _ : state) {
    left = left == 1 ? 120 : left - 1;
    projection.invite_wizard->seconds_left = left;
    const std::size_t before = page.h.host->batches.size();
    page.publish(projection);
    ops += wizard_ops_since(page, before);
    // The headless host keeps every batch; a long run should not measure that.
    state.PauseTiming();
    page.h.host->batches.clear();
    state.ResumeTiming();
  }
  state.counters["ops"] = benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kAvgIterations);
  state.counters["qr_computations"] =
      static_cast<double>(corvanta::app::invite_view::qr_image_computations() - computed_before);
}
BENCHMARK(BM_CountdownTick)->Unit(benchmark::kMicrosecond);

}  // namespace
