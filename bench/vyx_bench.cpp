// Layout and reconciliation of a 1000-row list: from scratch, and after one
// row changed.

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vyx/layout/layout.hpp"
#include "vyx/reconciler/reconciler.hpp"

namespace vyx {
namespace {

constexpr int kRows = 1000;

class NullSink : public HostSink {
 public:
  void push_op_batch(OpBatch batch) override { ops += batch.size(); }
  void push_host_text(std::string_view) override {}
  void push_host_text_display(std::string) override {}
  void request_surface_tick() override {}
  void notify_host_callback() override {}
  std::size_t ops = 0;
};

// A list row: an icon, a wrapping label and a fixed badge.
struct LayoutList {
  std::deque<LayoutNode> nodes;
  LayoutNode* root = nullptr;
  std::vector<LayoutNode*> labels;

  LayoutList() {
    root = &nodes.emplace_back();
    root->scrolls = true;
    for (int i = 0; i < kRows; ++i) {
      LayoutNode& row = nodes.emplace_back();
      row.style.direction = FlexDirection::Row;
      row.style.align_items = Align::Center;
      row.style.padding = {4, 8, 4, 8};
      row.style.gap = 6;
      LayoutNode& icon = nodes.emplace_back();
      icon.style.width = Dimension::points(16);
      icon.style.height = Dimension::points(16);
      icon.style.shrink = 0;
      LayoutNode& label = nodes.emplace_back();
      label.style.grow = 1;
      int chars = 10 + i % 40;
      label.measure = [chars](std::optional<float> w) {
        float natural = 7.0f * static_cast<float>(chars);
        float lines = w && *w > 0 ? std::max(1.0f, std::ceil(natural / *w)) : 1.0f;
        return TextSize{w ? std::min(natural, *w) : natural, 16.0f * lines};
      };
      LayoutNode& badge = nodes.emplace_back();
      badge.style.width = Dimension::points(40);
      badge.style.height = Dimension::points(18);
      row.children = {&icon, &label, &badge};
      root->children.push_back(&row);
      labels.push_back(&label);
    }
  }
};

void BM_LayoutFull(benchmark::State& state) {
  LayoutList list;
  for (auto _ : state) {
    compute_layout(*list.root, 400, 800);
    benchmark::DoNotOptimize(list.root->content_size);
  }
}
BENCHMARK(BM_LayoutFull);

void BM_LayoutOneRowChanged(benchmark::State& state) {
  LayoutList list;
  compute_layout(*list.root, 400, 800);
  int chars = 5;
  for (auto _ : state) {
    chars = chars == 5 ? 90 : 5;
    list.labels[500]->measure = [chars](std::optional<float> w) {
      float natural = 7.0f * static_cast<float>(chars);
      return TextSize{w ? std::min(natural, *w) : natural, 16.0f};
    };
    compute_layout(*list.root, 400, 800);
    benchmark::DoNotOptimize(list.root->content_size);
  }
}
BENCHMARK(BM_LayoutOneRowChanged);

Element list_row(const std::string& key, const std::string& label) {
  return row(Styles().items_center().padding(4, 8).gap(6).hovered(Decoration().background_color(Color::rgb(240, 240, 240))))
      .key(key)
      .on_press([] {})
      .child(view(Styles().size(16, 16).no_shrink().background(Color::rgb(0, 122, 255))))
      .child(text(label, Styles().grow().font_size(13)))
      .child(view(Styles().size(40, 18).corner_radius(9)));
}

Element list(const std::vector<std::string>& labels) {
  std::vector<Element> rows;
  rows.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) rows.push_back(list_row("row-" + std::to_string(i), labels[i]));
  return scroll_view(false, Styles().grow()).children(std::move(rows));
}

std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (int i = 0; i < kRows; ++i) out.push_back("Peer number " + std::to_string(i));
  return out;
}

DisplayInfo display() {
  DisplayInfo d;
  d.root_width = 400;
  d.root_height = 800;
  return d;
}

void BM_ReconcileMountFull(benchmark::State& state) {
  auto sink = std::make_shared<NullSink>();
  EngineContext ctx(std::make_shared<Mailbox>(), sink, nullptr, display());
  std::vector<std::string> items = labels();
  for (auto _ : state) {
    ctx.root_scope().run([&] {
      Reconciler reconciler(ctx, list(items));
      ctx.flush();
    });
    ctx.flush();
  }
  state.counters["ops"] = static_cast<double>(sink->ops) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReconcileMountFull)->Unit(benchmark::kMillisecond);

void BM_ReconcileOneRowChanged(benchmark::State& state) {
  auto sink = std::make_shared<NullSink>();
  EngineContext ctx(std::make_shared<Mailbox>(), sink, nullptr, display());
  Signal<std::vector<std::string>> items;
  std::unique_ptr<Reconciler> reconciler;
  ctx.root_scope().run([&] {
    items = create_signal(labels());
    reconciler = std::make_unique<Reconciler>(ctx, component("List", [&] { return [&] { return list(items.get()); }; }));
  });
  ctx.flush();
  sink->ops = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    ctx.root_scope().run_action([&] {
      items.update([&](std::vector<std::string>& v) { v[500] = flip ? "A much longer label for this row" : "Peer number 500"; });
    });
    ctx.flush();
  }
  state.counters["ops"] = static_cast<double>(sink->ops) / static_cast<double>(state.iterations());
  reconciler.reset();
}
BENCHMARK(BM_ReconcileOneRowChanged)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyx
