// View painting, shader views and frame timing on a real window (run it
// under Xvfb; GSK_RENDERER=cairo gives the software renderer).
//
// - A fully decorated view painted into a snapshot, and the same view when
//   only its forced-repaint marker changes.
// - Backdrop invalidation over a tree with shader views that sample their
//   backdrop: it compares sibling-index paths, and is reported against one
//   capture rendering of the tree (the work it avoids).
// - A content-sampling shader view painted again with unchanged children: the
//   render-node comparison, against making the content into pixels.
// - One second of frame timing (60 frames of phase handlers and the report).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/decor/decor.hpp"
#include "host/fps/frame_timing.hpp"
#include "host/hooks.hpp"
#include "host/render_hooks.hpp"
#include "host/shader/render_texture.hpp"
#include "host/shader/shader_state.hpp"
#include "host/shader/shader_view.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace {

using Clock = std::chrono::steady_clock;


// The hooks every view and surface of these benchmarks paints through.
auto render_hooks = std::make_shared<vyx::host::RenderHooks>();

void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

VyxView* make_view(uint32_t id, vyx::Rect frame, GtkWidget* parent) {
  VyxView* v = vyx::host::vyx_view_new();
  {
    auto s = vyx::host::view_state_mut(v);
    *s = vyx::host::new_view_state(id, vyx::ViewKind::Plain);
    s->frame = frame;
  }
  // A child belongs where its parent does (a surface's views reach its lists).
  if (parent && VYX_IS_VIEW(parent)) {
    vyx::host::adopt_view_owner(v, VYX_VIEW(parent));
  } else {
    vyx::host::set_view_hooks(v, render_hooks);
  }
  if (parent) gtk_widget_set_parent(GTK_WIDGET(v), parent);
  return v;
}

vyx::OptionalColor color(uint32_t rgba) { return {true, rgba}; }

// A window showing `child` at its size, presented and drawn once.
class Window {
 public:
  Window(GtkWidget* child, int width, int height) : window_(GTK_WINDOW(gtk_window_new())) {
    gtk_window_set_default_size(window_, width, height);
    gtk_widget_set_size_request(child, width, height);
    gtk_window_set_child(window_, child);
    gtk_window_present(window_);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!gtk_widget_get_mapped(child) && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    drain_main_context();
  }
  ~Window() {
    gtk_window_destroy(window_);
    drain_main_context();
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

 private:
  GtkWindow* window_;
};

void decorate(vyx::Style& s) {
  s.background = color(0xf0f0f0ff);
  s.corner_radius = {12, 12, 4, 4};
  s.border_width = {1, 2, 1, 2};
  s.border_colors = {color(0x202020ff), color(0x202020ff), color(0x202020ff), color(0x202020ff)};
  vyx::GradientLayer linear;
  linear.stops = {{0x00000000, 0.0f}, {0x3366ccff, 0.5f}, {0x000000ff, std::nullopt}};
  vyx::GradientLayer radial;
  radial.kind = vyx::GradientKind::Radial;
  radial.stops = {{0xffffff80, 0.0f}, {0xffffff00, 1.0f}};
  s.background_image = {linear, radial};
  s.shadows = {vyx::BoxShadow{0x00000040, 0, 2, 6, 0, false}, vyx::BoxShadow{0x00000020, 0, 8, 24, 2, false},
               vyx::BoxShadow{0xffffff40, 0, 1, 2, 0, true}};
  s.filters = {{vyx::FilterKind::Saturate, 0.8f}, {vyx::FilterKind::Contrast, 1.1f}};
  s.outline_width = 2;
  s.outline_offset = 2;
  s.outline_color = color(0x3366ccff);
}

// Argument 0: a decorated view painted afresh; 1: the same view painted
// again with only its repaint marker changed (a text view forced to
// repaint).
void BM_PaintDecoratedView(benchmark::State& state) {
  VyxView* root = make_view(1, {0, 0, 200, 120}, nullptr);
  VyxView* box = make_view(2, {20, 20, 160, 80}, GTK_WIDGET(root));
  decorate(vyx::host::view_state_mut(box)->style.edit());
  if (state.range(0) == 1) vyx::host::view_state_mut(box)->animation.emplace();
  Window window(GTK_WIDGET(root), 200, 120);
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) vyx::host::view_state_mut(box)->force_repaint = true;
    GtkSnapshot* snapshot = gtk_snapshot_new();
    vyx::host::paint_view_decoration(box, snapshot);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) continue;
    if (bytes == 0) {
      GBytes* serialized = gsk_render_node_serialize(node);
      bytes = g_bytes_get_size(serialized);
      g_bytes_unref(serialized);
    }
    gsk_render_node_unref(node);
  }
  state.counters["dump_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PaintDecoratedView)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A grid of `rows` rows of ten views; every fifth row holds a shader view
// that samples its backdrop. The changed view is the last row's last view,
// which paints after every shader view, so no capture is queued.
void BM_InvalidateBackdrops(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  auto surface = vyx::host::create_surface(vyx::DisplayInfo{}, render_hooks);
  VyxView* root = surface->root();
  vyx::host::view_state_mut(root)->frame = {0, 0, 400, static_cast<float>(rows) * 10};
  uint32_t id = 2;
  VyxView* last = nullptr;
  auto description = std::make_shared<vyx::ShaderDescription>();
  description->program = vyx::ShaderProgram{vyx::ShaderOp::Tint, vyx::kSlotBackdrop, 0};
  description->sampling = vyx::kSamplesBackdrop;
  std::vector<VyxView*> shaded;
  for (int r = 0; r < rows; ++r) {
    VyxView* row = make_view(id++, {0, static_cast<float>(r) * 10, 400, 10}, GTK_WIDGET(root));
    for (int c = 0; c < 10; ++c) {
      last = make_view(id++, {static_cast<float>(c) * 40, 0, 40, 10}, GTK_WIDGET(row));
      vyx::host::view_state_mut(last)->style.edit().background = color(0x10203040u + static_cast<uint32_t>(c) * 0x01000000);
      if (c == 5 && r % 5 == 0) shaded.push_back(last);
    }
  }
  Window window(GTK_WIDGET(root), 400, rows * 10);
  for (VyxView* v : shaded) vyx::host::set_view_shader(*surface, v, description);
  drain_main_context();
  for (auto _ : state) vyx::host::invalidate_backdrops(last);

  // What the comparison saves: one capture rendering of the tree up to the
  // first shader view.
  const auto start = Clock::now();
  constexpr int kCaptures = 5;
  for (int i = 0; i < kCaptures; ++i) {
    benchmark::DoNotOptimize(vyx::host::render_widget_texture(root, GTK_WIDGET(shaded.front()), nullptr));
  }
  const double capture = std::chrono::duration<double>(Clock::now() - start).count() / kCaptures;
  state.counters["capture_us"] = capture * 1e6;
  state.counters["shader_views"] = static_cast<double>(shaded.size());
  vyx::host::destroy_surface(*surface);
  surface.reset();
  drain_main_context();
}
BENCHMARK(BM_InvalidateBackdrops)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// A content-sampling shader view over 100 children. Argument 0: children
// unchanged since the last paint (node comparison only); 1: the content
// made into pixels each time (what an unchanged tree is spared).
void BM_ShaderContentFrame(benchmark::State& state) {
  auto surface = vyx::host::create_surface(vyx::DisplayInfo{}, render_hooks);
  surface->shader_engine = std::make_shared<vyx::CpuShaderEngine>();
  VyxView* root = surface->root();
  vyx::host::view_state_mut(root)->frame = {0, 0, 200, 200};
  VyxView* shaded = make_view(2, {0, 0, 200, 200}, GTK_WIDGET(root));
  for (uint32_t i = 0; i < 100; ++i) {
    VyxView* c = make_view(10 + i, {static_cast<float>(i % 10) * 20, static_cast<float>(i / 10) * 20, 20, 20},
                           GTK_WIDGET(shaded));
    vyx::host::view_state_mut(c)->style.edit().background = color(0x204060ffu + i * 0x01000000u);
  }
  Window window(GTK_WIDGET(root), 200, 200);
  auto description = std::make_shared<vyx::ShaderDescription>();
  description->program = vyx::ShaderProgram{vyx::ShaderOp::Tint, vyx::kSlotContent, 0};
  description->mode = vyx::ShaderMode::Content;
  description->sampling = vyx::kSamplesContent;
  vyx::host::set_view_shader(*surface, shaded, description);
  drain_main_context();
  const bool remake = state.range(0) == 1;
  for (auto _ : state) {
    if (remake) vyx::host::view_state_mut(shaded)->shader->last_content_node.reset();
    GtkSnapshot* snapshot = gtk_snapshot_new();
    vyx::host::paint_shader_frame(shaded, snapshot);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node) gsk_render_node_unref(node);
  }
  vyx::host::destroy_surface(*surface);
  surface.reset();
  drain_main_context();
}
BENCHMARK(BM_ShaderContentFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One second of frame timing at 60 frames: the phase handlers of every
// frame and the report at its end. Argument 1 formats the line.
void BM_FrameTimingSecond(benchmark::State& state) {
  using namespace std::chrono_literals;
  const bool line = state.range(0) == 1;
  auto t = Clock::now();
  vyx::host::FrameTiming timing(std::make_shared<vyx::PerfCounters>(t), std::make_shared<vyx::FrameTimingStats>(), t);
  for (auto _ : state) {
    for (int frame = 0; frame < 60; ++frame) {
      timing.before_paint(t);
      timing.update(t += 1ms);
      timing.layout(t += 2ms);
      timing.paint(t += 3ms);
      timing.record_pump(500us);
      benchmark::DoNotOptimize(timing.after_paint(t += 10667us, 16667us, line));
    }
  }
}
BENCHMARK(BM_FrameTimingSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "host_render_bench needs a display\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
