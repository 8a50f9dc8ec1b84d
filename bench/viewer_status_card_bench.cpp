// What the viewer window's 33 ms refresh costs its status card while the
// state stays the same (the card record is built with the link's refusals
// and compared with the shown one), against building the same card's
// widgets anew each time. Reported as a ratio of the two over 1000 rounds
// each; the aim is at most 1/20. Needs a display (run under Xvfb).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>

#include "desktop/core/status_card.hpp"
#include "src/app/native/viewer_status_card.hpp"

namespace {

using corvanta::app::native::ViewerStatusCard;
using corvanta::desktop::DesktopState;
using corvanta::desktop::DesktopStateKind;
using corvanta::desktop::ViewerStatus;

constexpr int kRounds = 1000;

std::optional<std::string> bench_refusal(uint8_t code) {
  if (code == 2 || code == 3) return std::string("This app attaches to existing daemons and does not start or restart them.");
  return std::nullopt;
}

void BM_UnchangedCardAgainstRebuilding(benchmark::State& state) {
  if (!gtk_init_check()) {
    state.SkipWithError("no display");
    return;
  }
  GtkWidget* layer = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  ViewerStatusCard card(layer, [](uint8_t) {});
  const ViewerStatus status{ViewerStatus::Kind::Ended, DesktopState{.kind = DesktopStateKind::Ended, .code = 5}};
  using Clock = std::chrono::steady_clock;
  double refresh_ns = 0;
  double rebuild_ns = 0;
  for (auto _ : state) {
    card.show(corvanta::desktop::status_card_model(status, "Atlas Workstation", bench_refusal));
    const auto refresh_start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      const bool rebuilt = card.show(corvanta::desktop::status_card_model(status, "Atlas Workstation", bench_refusal));
      benchmark::DoNotOptimize(rebuilt);
    }
    const auto rebuild_start = Clock::now();
    const auto model = corvanta::desktop::status_card_model(status, "Atlas Workstation", bench_refusal);
    for (int i = 0; i < kRounds; ++i) card.render(model);
    const auto end = Clock::now();
    refresh_ns += std::chrono::duration<double, std::nano>(rebuild_start - refresh_start).count();
    rebuild_ns += std::chrono::duration<double, std::nano>(end - rebuild_start).count();
  }
  state.counters["refresh_us"] = benchmark::Counter(refresh_ns / 1000.0 / static_cast<double>(state.iterations()));
  state.counters["rebuild_us"] = benchmark::Counter(rebuild_ns / 1000.0 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(refresh_ns / rebuild_ns);
  g_object_unref(layer);
}
BENCHMARK(BM_UnchangedCardAgainstRebuilding)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
