// Shader views with the CPU engine: backdrops, transitions, hosting by the
// root view, and ticks that pause while a view is out of sight.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/shader/render_texture.hpp"
#include "host/shader/shader_state.hpp"
#include "host/shader/shader_view.hpp"
#include "host/surface.hpp"
#include "tests/support/render_fixture.hpp"

namespace vyx::host {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;

// The CPU engine, counting what the host hands it.
class CountingEngine : public vyx::ShaderEngine {
 public:
  float margin(const vyx::ShaderViewState& s) const override { return cpu.margin(s); }
  void set_program(vyx::ShaderViewState& s, std::optional<vyx::ShaderProgram> p) override { cpu.set_program(s, p); }
  void set_uniform(vyx::ShaderViewState& s, uint16_t slot, uint32_t kind, uint32_t value) override {
    ++uniforms;
    cpu.set_uniform(s, slot, kind, value);
  }
  void set_image(vyx::ShaderViewState& s, int slot, vyx::SharedImage image) override {
    // A null image leaves the upload count alone but still replaces the remembered one, so a slot
    // can have a positive count and a null last image.
    if (image) ++uploads[slot];
    // Copied before the engine gets it, because the move below takes the image out of the
    // parameter.
    last[slot] = image;
    cpu.set_image(s, slot, std::move(image));
  }
  bool render_frame(vyx::ShaderViewState& s, vyx::ShaderClock::time_point now) override {
    return cpu.render_frame(s, now);
  }
  const vyx::ShaderFrame& current_frame(const vyx::ShaderViewState& s) const override { return cpu.current_frame(s); }
  bool needs_frames(const vyx::ShaderViewState& s) const override { return cpu.needs_frames(s); }

  // Public so that tests can read its frame counter, which the wrapper does not repeat.
  vyx::CpuShaderEngine cpu;
  int uploads[vyx::kShaderImageSlots] = {};
  vyx::SharedImage last[vyx::kShaderImageSlots];
  int uniforms = 0;
};

std::shared_ptr<const vyx::ShaderDescription> shader(vyx::ShaderOp op, vyx::ShaderMode mode, uint8_t sampling,
                                                      uint8_t source = 0) {
  auto d = std::make_shared<vyx::ShaderDescription>();
  d->program = vyx::ShaderProgram{op, source, 0};
  d->mode = mode;
  d->sampling = sampling;
  return d;
}

class ShaderViews : public testing::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    surface_ = create_surface(vyx::DisplayInfo{}, shared_hooks_);
    // Put in place before a test sets its first shader, so that the counters cover the first
    // upload too.
    surface_->shader_engine = engine_;
    root_ = surface_->root();
    view_state_mut(root_)->frame = {0, 0, 60, 20};
  }
  // The surface goes first, while the hooks set by the base fixture are still registered.
  void TearDown() override {
    destroy_surface(*surface_);
    surface_.reset();
    RenderTest::TearDown();
  }
  // Paints twice, so that after-paint work of the first frame has run.
  static void settle(TestWindow& window, VyxView* v) {
    // A failed assertion leaves just this helper: the test is marked as failed, but its body goes
    // on.
    ASSERT_TRUE(window.settle(GTK_WIDGET(v)));
    ASSERT_TRUE(window.settle(GTK_WIDGET(v)));
  }
  static void repaint_with(VyxView* v, uint32_t background) {
    // The style is written directly, so the redraw and the invalidation are asked for by hand. The
    // invalidation starts from the changed view, and from its place in the tree follows which
    // backdrops are stale.
    style(v).background = color(background);
    gtk_widget_queue_draw(GTK_WIDGET(v));
    invalidate_backdrops(v);
  }

  std::shared_ptr<CountingEngine> engine_ = std::make_shared<CountingEngine>();
  std::shared_ptr<Surface> surface_;
  VyxView* root_ = nullptr;
};

TEST_F(ShaderViews, OnlyWhatPaintsBeforeAShaderViewRecapturesItsBackdrop) {
  style(root_).background = color(0x202020ff);
  VyxView* earlier = child(root_, 2, {0, 0, 30, 20});
  // Covers x 10 to 40 of the root: the earlier sibling lies behind its first 20 pixels, the bare
  // root behind its last 10.
  VyxView* shaded = child(root_, 3, {10, 0, 30, 20});
  VyxView* inside = child(shaded, 4, {0, 0, 5, 5});
  VyxView* later = child(root_, 5, {40, 0, 20, 20});
  repaint_with(earlier, 0xff0000ff);
  TestWindow window(GTK_WIDGET(root_), 60, 20);
  set_view_shader(*surface_, shaded,
                  shader(vyx::ShaderOp::Tint, vyx::ShaderMode::Background, vyx::kSamplesBackdrop, vyx::kSlotBackdrop));
  ASSERT_TRUE(testing::run_until([&] { return engine_->uploads[vyx::kSlotBackdrop] == 1; }));
  settle(window, root_);
  // The backdrop is what lies behind the view: the earlier sibling and the root.
  const vyx::SharedImage first = engine_->last[vyx::kSlotBackdrop];
  // The image is as wide as the shaded view, not the root. Its pixel 0 is root x 10, inside the
  // red sibling; its pixel 25 is root x 35, past the sibling's edge at 30, and shows the root's
  // 0x20.
  ASSERT_EQ(first->width, 30u);
  EXPECT_EQ(first->pixels[0], 0xff);
  EXPECT_EQ(first->pixels[(25 * 4)], 0x20);

  struct Step {
    const char* name;
    VyxView* changed;
    bool captures;
    int uploads;
  };
  // The upload counts are running totals that begin with the capture above: two steps leave it at
  // 1, then each capturing step adds one. The order of the rows therefore matters.
  const Step steps[] = {
      {"later sibling", later, false, 1},
      {"inside the shader view", inside, false, 1},
      {"earlier sibling", earlier, true, 2},
      {"ancestor", root_, true, 3},
  };
  uint32_t shade = 0x00ff00ff;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    repaint_with(s.changed, shade);
    // Read before the main loop runs again, when a due capture is still waiting for the next
    // paint.
    EXPECT_EQ(view_state(shaded)->shader->after_paint_connected, s.captures);
    // Adds 0x10 to the red channel, so each step paints a new colour: 00ff00, then 10ff00, 20ff00
    // and 30ff00.
    shade += 0x10000000;
    settle(window, root_);
    EXPECT_EQ(engine_->uploads[vyx::kSlotBackdrop], s.uploads);
  }
}

TEST_F(ShaderViews, ARootShaderViewCapturesATransparentBackdrop) {
  // Opaque red, so that a capture holding the view's own background would show as non-zero bytes
  // below.
  style(root_).background = color(0xff0000ff);
  TestWindow window(GTK_WIDGET(root_), 60, 20);
  set_view_shader(*surface_, root_,
                  shader(vyx::ShaderOp::Tint, vyx::ShaderMode::Background, vyx::kSamplesBackdrop, vyx::kSlotBackdrop));
  ASSERT_TRUE(testing::run_until([&] { return engine_->uploads[vyx::kSlotBackdrop] == 1; }));
  const vyx::SharedImage image = engine_->last[vyx::kSlotBackdrop];
  EXPECT_EQ(image->width, 60u);
  EXPECT_EQ(image->height, 20u);
  EXPECT_TRUE(std::all_of(image->pixels.begin(), image->pixels.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ShaderViews, ContentShaderSamplesChildrenAndDrawsItsFrameInstead) {
  VyxView* shaded = child(root_, 2, {0, 0, 20, 20});
  VyxView* inner = child(shaded, 3, {0, 0, 20, 20});
  style(inner).background = color(0xff0000ff);
  TestWindow window(GTK_WIDGET(root_), 60, 20);
  set_view_shader(*surface_, shaded,
                  shader(vyx::ShaderOp::Tint, vyx::ShaderMode::Content, vyx::kSamplesContent, vyx::kSlotContent));
  apply_shader_uniforms(shaded, {{0, vyx::kUniformColor, 0x00ff00ffu}});
  ASSERT_TRUE(testing::run_until([&] {
    auto s = view_state(shaded);
    // Waits for both ends of the path: the children uploaded as an image, and the engine's result
    // turned into the texture that the dump below looks for.
    return engine_->uploads[vyx::kSlotContent] >= 1 && s->shader->frame_texture != nullptr;
  }));
  settle(window, root_);
  const int uploads = engine_->uploads[vyx::kSlotContent];
  // Red content tinted green is black; the frame replaces the children.
  const std::string text = dump(shaded);
  EXPECT_NE(text.find("texture {"), std::string::npos) << text;
  EXPECT_EQ(text.find("rgb(255,0,0)"), std::string::npos) << text;
  // An unchanged child tree is not made into pixels again.
  settle(window, root_);
  EXPECT_EQ(engine_->uploads[vyx::kSlotContent], uploads);
  // The test sent one uniform, and the repaints since then have not sent it again.
  EXPECT_EQ(engine_->uniforms, 1);
}

TEST_F(ShaderViews, ASecondTransitionStartsFromTheFrameOnScreen) {
  VyxView* shaded = child(root_, 2, {0, 0, 20, 20});
  VyxView* inner = child(shaded, 3, {0, 0, 20, 20});
  style(inner).background = color(0xff0000ff);
  TestWindow window(GTK_WIDGET(root_), 60, 20);
  set_view_shader(*surface_, shaded, shader(vyx::ShaderOp::Blend, vyx::ShaderMode::Transition, 0));
  settle(window, root_);
  start_shader_transition(shaded, 2s);
  // Checked without running the main loop in between, so the old content must be captured inside
  // the start call itself.
  ASSERT_EQ(engine_->uploads[vyx::kSlotFrom], 1);
  EXPECT_EQ(engine_->last[vyx::kSlotFrom]->pixels[0], 0xff);  // the red content
  // Part of the way from red to the empty "to".
  std::vector<uint8_t> on_screen;
  ASSERT_TRUE(testing::run_until([&] {
    auto s = view_state(shaded);
    // Copied at each poll, so what is kept is the very frame that made the condition true.
    on_screen = s->shader->engine_view.output.pixels;
    // A red value below 0xf0 shows that the blend has left its starting 0xff.
    return !on_screen.empty() && on_screen[0] < 0xf0;
  }));
  start_shader_transition(shaded, 2s);
  ASSERT_EQ(engine_->uploads[vyx::kSlotFrom], 2);
  // Had the children been captured again, the first pixel would be 0xff; equal pixels mean that
  // the half-blended output became the new starting image.
  EXPECT_EQ(engine_->last[vyx::kSlotFrom]->pixels, on_screen);
}

TEST_F(ShaderViews, TicksPauseOutOfSightAndResumeWhenVisibleAgain) {
  VyxView* clip = child(root_, 2, {0, 0, 30, 20});
  style(clip).clip = true;
  VyxView* shaded = child(clip, 3, {0, 0, 20, 20});
  TestWindow window(GTK_WIDGET(root_), 60, 20);
  set_view_shader(*surface_, shaded, shader(vyx::ShaderOp::Blend, vyx::ShaderMode::Transition, 0));
  settle(window, root_);
  // Long enough that the transition does not end by itself during the test, which would also stop
  // the frames.
  start_shader_transition(shaded, 30s);
  const uint64_t started = engine_->cpu.frames_rendered();
  // Asks for at least two further frames, so that one frame drawn at the start does not pass for a
  // running tick.
  ASSERT_TRUE(testing::run_until([&] { return engine_->cpu.frames_rendered() > started + 1; }));

  auto move_to = [&](float x) {
    view_state_mut(shaded)->frame.x = x;
    relayout_view(shaded);
  };
  auto paused = [&] {
    auto s = view_state(shaded);
    // Both must hold: a view marked as paused whose tick is still installed would go on waking up.
    return s->shader->paused && !s->shader->tick_installed;
  };
  move_to(40);  // beyond the clipping parent
  ASSERT_TRUE(testing::run_until(paused));
  const uint64_t stopped = engine_->cpu.frames_rendered();
  settle(window, root_);
  // The window has painted twice since the pause, yet the engine has made no new frame.
  EXPECT_EQ(engine_->cpu.frames_rendered(), stopped);
  EXPECT_EQ(surface_->widget_lists.paused_shader_views.size(), 1u);

  // Spans x 5 to 25, back inside the 30 wide clip, so the view must leave the paused list and
  // render again.
  move_to(5);
  ASSERT_TRUE(testing::run_until([&] { return !paused() && engine_->cpu.frames_rendered() > stopped; }));
  EXPECT_TRUE(surface_->widget_lists.paused_shader_views.empty());
}

TEST_F(ShaderViews, AnEmptyViewMakesNoContentImageWhileAnEmptyRenderingIsOnePixel) {
  // The view has no area but its child has, so a content node may exist while there are no pixels
  // to put it in.
  VyxView* shaded = child(root_, 2, {0, 0, 0, 0});
  child(shaded, 3, {0, 0, 10, 10});
  TestWindow window(GTK_WIDGET(root_), 60, 20);
  set_view_shader(*surface_, shaded,
                  shader(vyx::ShaderOp::Tint, vyx::ShaderMode::Content, vyx::kSamplesContent, vyx::kSlotContent));
  settle(window, root_);
  RenderNodePtr node = render_content_node(shaded, 0, 1);
  EXPECT_FALSE(render_node_pixels(shaded, node.get(), 0, 0, 0, 1));
  EXPECT_EQ(engine_->uploads[vyx::kSlotContent], 0);

  const vyx::SharedImage empty =
      render_node_texture(widget_renderer(GTK_WIDGET(root_)), gtk_snapshot_new(), 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 1u);
  EXPECT_EQ(empty->height, 1u);
  EXPECT_EQ(empty->pixels, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(ShaderViews, RootHostedProgramsGoOnlyWithTheirOwnView) {
  VyxView* a = child(root_, 5, {0, 0, 10, 10});
  VyxView* b = child(root_, 6, {10, 0, 10, 10});
  const auto window_shader = shader(vyx::ShaderOp::Fill, vyx::ShaderMode::WindowContent, 0);
  set_view_shader(*surface_, a, window_shader);
  set_view_shader(*surface_, b, window_shader);
  auto hosted = [&] {
    auto s = view_state(root_);
    // Zero stands for no hosted program, both when the root has no shader state and when that
    // state has no description.
    return s->shader && s->shader->description ? s->shader->hosted_target : 0u;
  };
  // The root holds one hosted program at a time, and the later request replaces the earlier one.
  EXPECT_EQ(hosted(), 6u);
  set_view_shader(*surface_, a, nullptr);
  // View 5 lost its place to view 6, so clearing its shader must not take away the program of view
  // 6.
  EXPECT_EQ(hosted(), 6u);
  // Uniforms of the requesting view reach the root's program.
  apply_shader_uniforms(b, {{0, vyx::kUniformColor, 0xff}});
  EXPECT_EQ(engine_->uniforms, 1);
  release_hosted_shader(b);
  EXPECT_EQ(hosted(), 0u);
}

}  // namespace
}  // namespace vyx::host
