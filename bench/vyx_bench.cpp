// Layout and reconciliation of a 1000-row list: from scratch, and after one
// row changed; and pages of 300 and 1000 rows over Pango-measured text:
// mount, one row changed, and a tick that writes equal data. The update
// figures are reported as ratios to the mount of the same page in the same
// run (aims: one row 1/50 of the mount at most, an equal tick 1/200).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/pango_text_service.hpp"
#include "vyx/layout/layout.hpp"
#include "vyx/reconciler/reconciler.hpp"
#include "vyx/style/style.hpp"

namespace vyx {
namespace {

// Row count of the layout and list benches. The one-row benches change row 500 by a fixed index,
// so this must stay above 500.
constexpr int kRows = 1000;

// Stands in for the host: it adds up the operations it is handed and drops them, so the benches
// time the engine and not a host applying the work.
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
  // A deque, because root, the labels and the parent and child links hold addresses of nodes while
  // more are appended; a vector would move them as it grew. A copied list would still point into
  // the nodes of its source.
  std::deque<LayoutNode> nodes;
  LayoutNode* root = nullptr;
  // One label per row in row order, so labels[500] belongs to row 500.
  std::vector<LayoutNode*> labels;

  LayoutList() {
    root = &nodes.emplace_back();
    root->scrolls = true;
    for (int i = 0; i < kRows; ++i) {
      LayoutNode& row = nodes.emplace_back();
      row.parent = root;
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
      // Lengths run from 10 to 49 characters, 70 to 343 points at 7 points each, so natural widths
      // differ from row to row.
      int chars = 10 + i % 40;
      // The length is captured by value since the closure outlives the loop step. With 49
      // characters and 200 points offered, 343 / 200 rounds up to 2 lines, giving 200 by 32. With
      // no width, or one of zero or less, it reports a single line and never divides by zero.
      label.measure = [chars](std::optional<float> w) {
        float natural = 7.0f * static_cast<float>(chars);
        float lines = w && *w > 0 ? std::max(1.0f, std::ceil(natural / *w)) : 1.0f;
        return TextSize{w ? std::min(natural, *w) : natural, 16.0f * lines};
      };
      LayoutNode& badge = nodes.emplace_back();
      badge.style.width = Dimension::points(40);
      badge.style.height = Dimension::points(18);
      row.children = {&icon, &label, &badge};
      // The tree is linked by hand in both directions, so a change here has to keep parent and
      // children in step.
      icon.parent = label.parent = badge.parent = &row;
      root->children.push_back(&row);
      labels.push_back(&label);
    }
  }
};

void BM_LayoutFull(benchmark::State& state) {
  LayoutList list;
  for (auto _ : state) {
    // From scratch: every node as if new.
    for (LayoutNode& n : list.nodes) mark_layout_dirty(n);
    compute_layout(*list.root, 400, 800);
    benchmark::DoNotOptimize(list.root->content_size);
  }
}
BENCHMARK(BM_LayoutFull);

void BM_LayoutOneRowChanged(benchmark::State& state) {
  LayoutList list;
  // The first full layout happens before timing, so each iteration starts from a tree already laid
  // out.
  compute_layout(*list.root, 400, 800);
  int chars = 5;
  for (auto _ : state) {
    // Switches between 90 and 5 characters, 630 and 35 points, so each iteration measures
    // differently from the one before.
    chars = chars == 5 ? 90 : 5;
    // Unlike the measure it replaces, this one reports a single 16-point line at any width, so the
    // label's measured height stays put and only its width changes.
    list.labels[500]->measure = [chars](std::optional<float> w) {
      float natural = 7.0f * static_cast<float>(chars);
      return TextSize{w ? std::min(natural, *w) : natural, 16.0f};
    };
    mark_layout_dirty(*list.labels[500]);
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

// Keys come from the position and not the label, so a row whose text changes keeps its key.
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

// Each iteration mounts and also tears down: the reconciler is local to the lambda and dies at its
// end. Both the time and the ops counter therefore include the unmount.
void BM_ReconcileMountFull(benchmark::State& state) {
  auto sink = std::make_shared<NullSink>();
  EngineContext ctx(std::make_shared<Mailbox>(), sink, nullptr, display());
  std::vector<std::string> items = labels();
  for (auto _ : state) {
    ctx.root_scope().run([&] {
      Reconciler reconciler(ctx, list(items));
      ctx.flush();
    });
    // Delivers what the reconciler's destruction left queued, so that it does not spill into the
    // next iteration.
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
    // The render function reads the whole signal, so one changed label rebuilds all 1000 row
    // elements, and the reconciler has to find the single difference.
    reconciler = std::make_unique<Reconciler>(ctx, component("List", [&] { return [&] { return list(items.get()); }; }));
  });
  ctx.flush();
  // Drops the operations of the mount, leaving only those of the updates in the counter.
  sink->ops = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    ctx.root_scope().run_action([&] {
      // Alternates with the text labels() gave row 500, so no iteration writes the value already
      // there.
      items.update([&](std::vector<std::string>& v) { v[500] = flip ? "A much longer label for this row" : "Peer number 500"; });
    });
    ctx.flush();
  }
  state.counters["ops"] = static_cast<double>(sink->ops) / static_cast<double>(state.iterations());
  // Unmounts while the context and the signal captured by reference are still alive.
  reconciler.reset();
}
BENCHMARK(BM_ReconcileOneRowChanged)->Unit(benchmark::kMillisecond);

using bench_support::PangoTextService;

struct PeerRow {
  std::string name;
  std::string address;
  bool online = false;
  friend bool operator==(const PeerRow&, const PeerRow&) = default;
};

std::vector<PeerRow> peer_rows(int count) {
  std::vector<PeerRow> rows;
  for (int i = 0; i < count; ++i) {
    // Row 612 gets 2 and 112 as the last two address parts and is offline, as 612 divides by 3.
    // Names are unique, which matters because both page shapes use them as keys.
    rows.push_back({"peer-" + std::to_string(i) + ".mesh.example", "10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                    i % 3 != 0});
  }
  return rows;
}

// Holds where the entry is and not the entry itself, so a list render after a change of data alone
// hands each row an input equal to its last.
struct RowInput {
  Signal<std::vector<PeerRow>> rows;
  std::size_t index = 0;
  friend bool operator==(const RowInput&, const RowInput&) = default;
};

// A row is a component that reads its own entry through a memo, so a change
// of one entry renders one row, and the list renders again only when the
// set of rows changes.
Element peer_row(Signal<std::vector<PeerRow>> rows, std::size_t index) {
  return component<RowInput>("PeerRow", RowInput{rows, index}, [](Signal<RowInput> input) -> RenderFn {
    Memo<PeerRow> data = create_memo([input] {
      RowInput in = input.get();
      // A row may be asked for its entry after the list has shrunk below its index; it then gets
      // an empty PeerRow instead of reading past the end.
      return in.rows.with([&](const std::vector<PeerRow>& v) { return in.index < v.size() ? v[in.index] : PeerRow{}; });
    });
    return [data] {
      PeerRow r = data.get();
      return vyx::row(Styles().items_center().padding(4, 8).gap(8).hovered(
                          Decoration().background_color(Color::rgb(240, 240, 240))))
          .on_press([] {})
          .child(view(Styles().size(8, 8).corner_radius(4).background(r.online ? Color::rgb(52, 199, 89) : Color::rgb(142, 142, 147))))
          .child(text(r.name, Styles().grow().font_size(13).single_line()))
          .child(text(r.address, Styles().font_size(12).color(Color::rgb(110, 110, 115))));
    };
  });
}

// The same row rendered by the list itself: every list render builds and
// compares every row.
Element plain_peer_row(const PeerRow& r) {
  // Styles and children match those in peer_row; keep the two alike, or the page shapes no longer
  // compare the same content.
  return vyx::row(Styles().items_center().padding(4, 8).gap(8).hovered(
                      Decoration().background_color(Color::rgb(240, 240, 240))))
      .key(r.name)
      .on_press([] {})
      .child(view(Styles().size(8, 8).corner_radius(4).background(r.online ? Color::rgb(52, 199, 89) : Color::rgb(142, 142, 147))))
      .child(text(r.name, Styles().grow().font_size(13).single_line()))
      .child(text(r.address, Styles().font_size(12).color(Color::rgb(110, 110, 115))));
}

enum class PageShape { RowsReadTheirEntries, ListRendersEveryRow };

struct Page {
  // Declared before ctx, whose initializer reads it; members are built in declaration order.
  std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
  EngineContext ctx;
  Signal<std::vector<PeerRow>> rows;
  std::unique_ptr<Reconciler> reconciler;
  PageShape shape;

  Page(int count, PageShape page_shape)
      : ctx(std::make_shared<Mailbox>(), sink, std::make_unique<PangoTextService>(), display()), shape(page_shape) {
    // The projection a page is handed: equal data notifies nobody, unless
    // the page re-renders on every tick.
    rows = ctx.root_scope().run([&] {
      return shape == PageShape::RowsReadTheirEntries
                 ? create_signal(peer_rows(count), by_value<std::vector<PeerRow>>())
                 : create_signal(peer_rows(count));
    });
  }
  // Unmounts before any member goes, since the mounted components capture this page or its signal.
  // Harmless on a page never mounted, where the reconciler is null.
  ~Page() { unmount(); }
  void mount() {
    if (shape == PageShape::ListRendersEveryRow) {
      ctx.root_scope().run([&] {
        reconciler = std::make_unique<Reconciler>(ctx, component("Peers", [this] {
          return [this] {
            std::vector<Element> items;
            for (const PeerRow& r : rows.get()) items.push_back(plain_peer_row(r));
            return scroll_view(false, Styles().grow()).children(std::move(items));
          };
        }));
      });
      ctx.flush();
      return;
    }
    ctx.root_scope().run([&] {
      reconciler = std::make_unique<Reconciler>(ctx, component("Peers", [this] {
        Signal<std::vector<PeerRow>> all = rows;
        // Runs again on each change of the rows, but a new address or online flag yields the same
        // names, so the list itself need not render.
        Memo<std::vector<std::string>> names = create_memo([all] {
          std::vector<std::string> out;
          all.with([&](const std::vector<PeerRow>& v) {
            out.reserve(v.size());
            for (const PeerRow& r : v) out.push_back(r.name);
          });
          return out;
        });
        return [all, names] {
          std::vector<Element> items;
          const std::vector<std::string> keys = names.get();
          items.reserve(keys.size());
          // The key follows the peer's name while the input carries its position: if a peer is
          // inserted in front, the row keeps its key and receives a new index.
          for (std::size_t i = 0; i < keys.size(); ++i) items.push_back(peer_row(all, i).key(keys[i]));
          return scroll_view(false, Styles().grow()).children(std::move(items));
        };
      }));
    });
    ctx.flush();
  }
  void unmount() {
    reconciler.reset();
    ctx.flush();
  }
  template <typename F>
  void act(F&& f) {
    // The flush belongs to the action, so a timed act covers the resulting render and its delivery
    // to the sink, not just the write.
    ctx.root_scope().run_action(std::forward<F>(f));
    ctx.flush();
  }
};

// Seconds per run of `f`, repeated until the total passes a small budget.
template <typename F>
double seconds_each(F&& f) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  auto start = Clock::now();
  do {
    f();
    // Needs both 200 ms and three runs: an f of 150 ms has used 300 ms after two runs and still
    // gets a third.
    ++runs;
  } while (Clock::now() - start < std::chrono::milliseconds(200) || runs < 3);
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

// Does its own timing within one iteration, so the counters are the result; the time the library
// reports spans all the phases together.
template <PageShape kShape>
void BM_Page(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double mount = 0, one_row = 0, equal_tick = 0;
  for (auto _ : state) {
    // Mount: a fresh page each time, its unmount kept out of the figure.
    {
      using Clock = std::chrono::steady_clock;
      double total = 0;
      int runs = 0;
      // Only mount() adds to the total. Building the page comes before the clock starts, and its
      // destructor runs after the sum is taken.
      while (total < 0.3 || runs < 3) {
        Page page(count, kShape);
        auto start = Clock::now();
        page.mount();
        total += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
      }
      mount = total / runs;
    }
    Page page(count, kShape);
    page.mount();
    bool flip = false;
    one_row = seconds_each([&] {
      flip = !flip;
      // Changes the middle row, 150 of 300 or 500 of 1000, and leaves its name alone so that the
      // set of keys stays the same.
      page.act([&] { page.rows.update([&](std::vector<PeerRow>& v) { v[count / 2].online = flip; v[count / 2].address = flip ? "10.99.0.1" : "10.20.0.1"; }); });
    });
    // Copied after the one-row runs, so it equals what the signal holds now; a copy taken earlier
    // could make the first tick a real change.
    std::vector<PeerRow> same = page.rows.get_untracked();
    equal_tick = seconds_each([&] { page.act([&] { page.rows.set(same); }); });
  }
  state.counters["mount_ms"] = mount * 1e3;
  // Both ratios divide by the mount time of the same page size: 1 ms against a 50 ms mount gives
  // 0.02.
  state.counters["one_row_ratio"] = one_row / mount;
  state.counters["equal_tick_ratio"] = equal_tick / mount;
}
BENCHMARK(BM_Page<PageShape::RowsReadTheirEntries>)->Arg(300)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
// For comparison: a page that renders all its rows on every change.
BENCHMARK(BM_Page<PageShape::ListRendersEveryRow>)->Arg(300)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyx
