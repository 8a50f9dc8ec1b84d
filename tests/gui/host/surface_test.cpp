// Surfaces on the test display: the engine channel, the pump, tree edits and
// the layout pass, with batches pushed from another thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/fps/frame_timing.hpp"
#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/call_log_hooks.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

using testing::TestWindow;

// Paints each view as a colour block, and records the module calls.
class SurfaceHooks : public testing::CallLogHooks {
 public:
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override {
    testing::paint_block(GTK_WIDGET(view), view_state(view)->node_id, snapshot);
    // This override replaces the base hook, so the base version is called by hand; the tests read
    // hooks_.painted, and nothing in this class fills it.
    RecordingHooks::paint_view_decoration(view, snapshot);
  }
  // Each call replaces the stored list instead of adding to it, so a test sees just the updates of
  // the latest call.
  void apply_shader_uniforms(VyxView*, const std::vector<UniformUpdate>& u) override { uniforms = u; }
  // No test here sets font, and the first pump test expects the text service to be asked for
  // "sans-serif" in that case.
  std::string default_font_family() override { return font; }
  void apply_color_scheme(Surface&) override { ++color_schemes; }
  int color_schemes = 0;
  std::vector<UniformUpdate> uniforms;
  std::string font;
};

// Counts the allocations of a view.
class CountingSize : public SizeCallback {
 public:
  // The counter stays with the test, which can set it back to zero between steps; the callback
  // keeps just its address.
  explicit CountingSize(int* count) : count_(count) {}
  void on_size(float, float) override { ++*count_; }

 private:
  int* count_;
};

// What the engine heard, by message kind.
struct Heard {
  // Guards kinds and font, which the engine's callbacks write while the test thread may be
  // reading.
  std::mutex mutex;
  std::vector<uint32_t> kinds;
  std::string font;
  // Returns a copy made under the lock, so a test can search it or keep iterators into it while
  // the engine goes on appending to kinds.
  std::vector<uint32_t> snapshot() {
    std::lock_guard lock(mutex);
    return kinds;
  }
};

class Surfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::init_gtk());
    surface_ = create_surface(DisplayInfo{}, shared_hooks_);
  }
  void TearDown() override {
    // A failed assertion in SetUp leaves surface_ null and TearDown still runs, hence the check.
    if (surface_) destroy_surface(*surface_);
    surface_.reset();
  }

  SurfaceEngineConfig config() {
    SurfaceEngineConfig c;
    // The callbacks hold their own reference to Heard rather than to the fixture, so the record
    // lives as long as an engine can still report to it.
    c.root = [heard = heard_](EngineContext& ctx) {
      ctx.on_message([heard](const EngineMessage& m) {
        std::lock_guard lock(heard->mutex);
        heard->kinds.push_back(m.kind());
      });
    };
    c.make_text_service = [heard = heard_](const std::string& font) -> std::unique_ptr<TextService> {
      std::lock_guard lock(heard->mutex);
      heard->font = font;
      // The factory records the font it was asked for and supplies no text service; these tests
      // lay out no text.
      return nullptr;
    };
    // Wraps the normal spawn to keep the sink the engine was given. Tests push through it just as
    // the engine would. Each start overwrites sink_, so a test that needs the sink of an earlier
    // engine has to copy it first.
    c.spawn = [this](EngineConfig engine) {
      sink_ = engine.sink;
      return spawn_engine(std::move(engine));
    };
    return c;
  }

  void start() {
    ASSERT_TRUE(start_surface_engine(surface_, config()).has_value());
    settle();
  }

  // Waits until the engine is idle and the host has applied what it sent.
  void settle() {
    // The flag is shared with the barrier callback, so a callback that runs after this wait has
    // given up still writes to live memory.
    auto idle = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(surface_->engine->sender().barrier([idle] { *idle = true; }));
    // Both conditions are needed: the barrier shows that the engine has got through what was sent
    // before it, and a cleared wake_pending shows that the host has no wake-up outstanding for
    // what the engine pushed.
    ASSERT_TRUE(testing::run_until([&] { return idle->load() && !surface_->wake_pending->load(); }));
    g_main_context_iteration(nullptr, FALSE);
  }

  // Pushes from another thread and waits for the pushes to be done.
  void push_from_thread(std::vector<OpBatch> batches) {
    std::thread t([sink = sink_, batches = std::move(batches)]() mutable {
      for (auto& b : batches) sink->push_op_batch(std::move(b));
    });
    // The join blocks the main thread, so its loop cannot turn in the meantime. On return all the
    // batches are queued together, which is what lets a test expect a single pump for several of
    // them.
    t.join();
  }

  // Waits for one painted frame without queueing any allocation; only views
  // queued for drawing paint again.
  void next_frame() {
    GtkWidget* root = GTK_WIDGET(surface_->root());
    bool drawn = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(root);
    // A widget has a frame clock only once it is realized, so the root must already sit in a shown
    // window when this is called.
    ASSERT_NE(clock, nullptr);
    gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) {
                                        *static_cast<bool*>(flag) = true;
                                      }),
                                      &drawn);
    gtk_widget_queue_draw(root);
    // This is an EXPECT so that a timeout still reaches the disconnect below; the handler holds
    // the address of the local flag and must not outlive this call.
    EXPECT_TRUE(testing::run_until([&] { return drawn; }));
    g_signal_handler_disconnect(clock, handler);
  }

  // Gives null for an id that is not registered; tests use this to check that a view was deleted
  // or never created.
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }
  std::vector<uint32_t> children(uint32_t id) {
    std::vector<uint32_t> ids;
    for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(view(id))); c; c = gtk_widget_get_next_sibling(c)) {
      // Reads GTK's own child order, not a list kept by the host. The cast requires every child to
      // be a view, so this does not suit a view that holds a foreign widget.
      ids.push_back(view_state(VYX_VIEW(c))->node_id);
    }
    return ids;
  }

  std::shared_ptr<SurfaceHooks> shared_hooks_ = std::make_shared<SurfaceHooks>();
  SurfaceHooks& hooks_ = *shared_hooks_;
  std::shared_ptr<Surface> surface_;
  std::shared_ptr<HostSink> sink_;
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

OpBatch create_and_insert(uint32_t id, uint32_t parent = 1) {
  // The two zeros mean no "before" sibling, so the child is appended. With 1 and 2 in their place,
  // as in the next test, the child goes in front of view 2.
  return {op::CreateView{id, ViewKind::Plain}, op::InsertChild{0, 0, parent, id}};
}

TEST_F(Surfaces, QueuedBatchesApplyInOnePumpInOrderWithOneLayoutPass) {
  start();
  uint64_t pumps = surface_->pumps;
  uint64_t passes = surface_->layout_passes;
  // Views 2 and 3 are appended in turn, then 4 is put before 2, giving 4, 2, 3. The third batch
  // needs view 2 from the first, so the result also shows that order is kept across batches.
  push_from_thread({create_and_insert(2), create_and_insert(3),
                    {op::CreateView{4, ViewKind::Plain}, op::InsertChild{1, 2, 1, 4}}});
  ASSERT_TRUE(testing::run_until([&] { return surface_->pumps > pumps; }));
  EXPECT_EQ(surface_->pumps, pumps + 1);
  EXPECT_EQ(surface_->layout_passes, passes + 1);
  EXPECT_EQ(children(1), (std::vector<uint32_t>{4, 2, 3}));
  EXPECT_EQ(heard_->font, "sans-serif");
}

// Another window that keeps GTK's drawing busy every turn of the loop (a
// live remote desktop viewer whose frames take longer than a frame to draw)
// never keeps a batch from being applied.
TEST_F(Surfaces, ABatchIsAppliedWhileDrawingElsewhereIsDueEveryTurn) {
  start();
  uint64_t turns = 0;
  // GLib dispatches only the ready sources of the highest priority in a turn. This one is ready
  // every turn at the redraw priority, so a wake-up of the surface with a lower priority would
  // never get its turn.
  const guint busy = g_idle_add_full(GDK_PRIORITY_REDRAW, +[](gpointer count) -> gboolean {
    ++*static_cast<uint64_t*>(count);
    return G_SOURCE_CONTINUE;
  }, &turns, nullptr);
  const uint64_t pumps = surface_->pumps;
  push_from_thread({create_and_insert(2)});
  // The result is stored rather than asserted at once, so the busy source, which writes to the
  // local turns, is removed whatever the outcome.
  const bool applied = testing::run_until([&] { return surface_->pumps > pumps; }, std::chrono::seconds(10));
  g_source_remove(busy);
  EXPECT_TRUE(applied) << "no pump in " << turns << " turns of the busy drawing";
  EXPECT_EQ(children(1), (std::vector<uint32_t>{2}));
}

TEST_F(Surfaces, EveryItemKindReachesItsPlace) {
  auto resources = std::make_shared<NamedResources>();
  // Set before the start, because the Resources message is expected to be the first one the engine
  // hears.
  surface_->resources = resources;
  std::vector<std::string> texts;
  int callbacks = 0;
  surface_->host_text_callback = [&](const std::string& t) { texts.push_back(t); };
  surface_->host_callback = [&] { ++callbacks; };
  start();
  ASSERT_FALSE(heard_->snapshot().empty());
  EXPECT_EQ(heard_->snapshot().front(), msg::Resources::kKind);

  testing::LogCapture log;
  std::thread t([sink = sink_] {
    sink->push_op_batch({op::SetLayoutAnimation{}, op::LayoutTreeOnly25{.id = 1}, op::SetHostFlag{7},
                         op::LayoutTreeOnly30{.id = 1}});
    sink->push_host_text("from the engine");
    sink->notify_host_callback();
  });
  t.join();
  settle();
  auto applier = surface_->applier.borrow();
  EXPECT_FALSE(applier->pending_layout_animation.has_value());
  EXPECT_EQ(applier->host_flag, 7);
  // Of the four operations in the batch, the two LayoutTreeOnly ones are what the layout tree
  // records as consumed.
  EXPECT_EQ(surface_->layout_tree.borrow()->consumed().size(), 2u);
  EXPECT_EQ(texts, std::vector<std::string>{"from the engine"});
  EXPECT_EQ(callbacks, 1);
  auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const auto& l) {
    return l.domain == "vyx_platform_linux::surface" && l.message == "from the engine";
  }));
}

TEST_F(Surfaces, FrameTimingSetUpBeforeTheEngineCountsItsCommitsAndThePumps) {
  // The timing has to exist before the engine starts, since the commit to be counted is made by
  // the engine's root function itself.
  surface_frame_timing(*surface_);
  SurfaceEngineConfig c = config();
  // Replaces the recording root with one that emits a single operation, hence exactly one commit
  // with one item below.
  c.root = [](EngineContext& ctx) { ctx.emit(op::SetHostFlag{3}); };
  ASSERT_TRUE(start_surface_engine(surface_, std::move(c)).has_value());
  settle();
  const vyx::EngineStatistics stats = surface_->frame_timing->engine_stats()->take();
  EXPECT_EQ(stats.commits, 1u);
  EXPECT_EQ(stats.items, 1u);
  // The pump that applied the batch was reported as busy time.
  const vyx::PerfReport report = surface_->frame_timing->counters()->report(vyx::PerfClock::now());
  EXPECT_GT(report.engine_percent, 0);
}

TEST_F(Surfaces, ManyPushesWhileTheLoopRunsAreAllAppliedInFewPumps) {
  start();
  uint64_t pumps = surface_->pumps;
  uint64_t seen = surface_->layout_tree.borrow()->operations_seen();
  constexpr int kPushes = 10000;
  std::thread t([sink = sink_] {
    // The cast wraps at 256, so the last push, 9999, leaves the flag at 9999 - 39 × 256 = 15. The
    // flag alone cannot tell that no push was lost; the count of operations does that.
    for (int i = 0; i < kPushes; ++i) sink->push_op_batch({op::SetHostFlag{static_cast<uint8_t>(i)}});
  });
  // The loop runs while the thread is still pushing, so pushes and pumps overlap, unlike in
  // push_from_thread.
  bool all = testing::run_until([&] { return surface_->layout_tree.borrow()->operations_seen() == seen + kPushes; },
                                std::chrono::seconds(60));
  t.join();
  // If the first wait runs out on a slow machine, the join guarantees that all pushes are made,
  // and the loop gets a second chance to drain them.
  ASSERT_TRUE(all || testing::run_until([&] {
    return surface_->layout_tree.borrow()->operations_seen() == seen + kPushes;
  }));
  EXPECT_EQ(surface_->applier.borrow()->host_flag, static_cast<uint8_t>(kPushes - 1));
  // One invocation per burst: the loop drains many pushes at a time.
  EXPECT_LT(surface_->pumps - pumps, static_cast<uint64_t>(kPushes / 2));
}

TEST_F(Surfaces, RestartKeepsOnlyTheRootAndDropsTheOldEnginesPushes) {
  start();
  push_from_thread({create_and_insert(2), create_and_insert(3, 2)});
  settle();
  ASSERT_EQ(surface_->applier.borrow()->registry.size(), 3u);
  // Keeps the first engine's sink usable, as the second start puts the new one in sink_.
  auto old_sink = sink_;
  start();
  EXPECT_EQ(surface_->applier.borrow()->registry.size(), 1u);
  // The root is the same widget as before, so a window that holds it need not be told of a
  // restart.
  EXPECT_EQ(view(1), surface_->root());
  EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(surface_->root())), nullptr);
  // The push is accepted without error but must leave no trace: view 9 is not created in the tree
  // of the new engine.
  old_sink->push_op_batch(create_and_insert(9));
  settle();
  EXPECT_EQ(view(9), nullptr);
}

TEST_F(Surfaces, AFailedStartIsLoggedAndLaterEventsAreDropped) {
  testing::LogCapture log;
  SurfaceEngineConfig c = config();
  // Fails the spawn without starting a thread; the text is expected to end up in the log line
  // after a fixed prefix.
  c.spawn = [](EngineConfig) -> Expected<EngineHandle, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  auto started = start_surface_engine(surface_, std::move(c));
  ASSERT_FALSE(started.has_value());
  auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const auto& l) {
    return l.domain == "vyx_platform_linux::surface" && l.message == "cannot start the engine: Resource temporarily unavailable";
  }));
  EXPECT_FALSE(surface_->engine_sender.borrow()->has_value());
  // With no sender there is nobody to deliver to; the call just has to return normally.
  emit_view_event(*surface_, 1, 0, Value());
}

TEST_F(Surfaces, RootResizeSendsSizeThenMetricsOnce) {
  start();
  TestWindow window(GTK_WIDGET(surface_->root()), 200, 120);
  ASSERT_TRUE(window.settle(GTK_WIDGET(surface_->root())));
  settle();
  auto kinds = heard_->snapshot();
  auto first = std::ranges::find(kinds, msg::RootSize::kKind);
  // Asserted, not expected, because the iterator and the one after it are dereferenced next.
  ASSERT_NE(first, kinds.end());
  ASSERT_NE(first + 1, kinds.end());
  EXPECT_EQ(*(first + 1), msg::DisplayMetrics::kKind);
  EXPECT_EQ(surface_->display.root_width, 200);
  std::size_t before = kinds.size();
  // Size and metrics equal to those last sent must add no message. The count is taken after
  // settle, so a message still on its way would not be missed.
  send_root_size(*surface_, 200, 120);
  send_display_metrics(*surface_, surface_->display);
  settle();
  EXPECT_EQ(heard_->snapshot().size(), before);
  EXPECT_EQ(hooks_.color_schemes, 0);

  DisplayInfo dark = surface_->display;
  dark.dark = true;
  send_display_metrics(*surface_, dark);
  settle();
  EXPECT_EQ(heard_->snapshot().back(), msg::DisplayMetrics::kKind);
  // The resize also sent metrics but left this count at zero; only the change to dark applies the
  // color scheme.
  EXPECT_EQ(hooks_.color_schemes, 1);
}

TEST_F(Surfaces, AnimatedValuesRedrawOrReallocateAsTheirSlotAsks) {
  start();
  push_from_thread({create_and_insert(2), create_and_insert(3, 2),
                    {op::SetFrame{0, 0, 120, 80, 2}, op::SetFrame{10, 10, 40, 30, 3}}});
  TestWindow window(GTK_WIDGET(surface_->root()), 200, 120);
  ASSERT_TRUE(window.settle(GTK_WIDGET(surface_->root())));
  settle();
  // View 3 is the one animated, but the count is taken on its parent: a value that affects layout
  // makes the parent allocate again, while one that affects only painting does not.
  int parent_allocations = 0;
  set_size_callback(VYX_VIEW(view(2)), std::make_unique<CountingSize>(&parent_allocations));
  next_frame();

  // Queues one step for view 3, clears the records and lets the tick run until it removes itself.
  // The extra frame after that gives the draws and allocations the step queued time to reach the
  // counters.
  auto animate = [&](std::vector<ChangedValue> values) {
    surface_->layout_tree.borrow_mut()->queue_animation(LayoutTree::List::Value, {AnimationStep{3, std::move(values)}});
    hooks_.painted.clear();
    parent_allocations = 0;
    schedule_surface_tick(surface_);
    EXPECT_TRUE(testing::run_until([&] { return !surface_->tick_installed; }));
    next_frame();
  };
  auto painted_child = [&] { return std::ranges::count(hooks_.painted, 3u) > 0; };

  // The fields read as kind, slot, an id that matters for uniforms, and the value. Kind 0 ends up
  // in override 0 and asks for a redraw only.
  animate({ChangedValue{0, 0, 0, 0.5f}});
  EXPECT_TRUE(painted_child());
  EXPECT_EQ(parent_allocations, 0);
  EXPECT_EQ(view_state(VYX_VIEW(view(3)))->overrides[0], AnimatedValue::number(0.5f));

  // Kind 4 is a transform slot, and a change there must reach the parent's allocation.
  animate({ChangedValue{4, 3, 0, 2.0f}});
  EXPECT_GT(parent_allocations, 0);

  // The same values again change nothing.
  set_content_dirty(VYX_VIEW(view(3)), false);
  // The dirty flag is cleared beforehand so that it would show a new change. The child staying
  // unpainted also shows that the root redraw in next_frame does not repaint it by itself.
  animate({ChangedValue{4, 3, 0, 2.0f}});
  EXPECT_FALSE(painted_child());
  EXPECT_FALSE(content_dirty(VYX_VIEW(view(3))));

  animate({ChangedValue{1, 0, 0, 0xFF8040FFu}, ChangedValue{4, 16, 0, 9.0f}, ChangedValue{5, 0, 7, 0xABu}});
  auto state = view_state(VYX_VIEW(view(3)));
  EXPECT_EQ(state->overrides[1], AnimatedValue::color(0xFF8040FFu));
  // Only what this frame set: slot 16 of kind 4 is beyond the transform slots.
  EXPECT_FALSE(state->overrides.any_of(~slot_mask(1, 1)));
  // The kind 5 value goes to the shader hook under its id 7 with its bits unchanged, and leaves no
  // override on the view.
  EXPECT_EQ(hooks_.uniforms, (std::vector<UniformUpdate>{{7, 1, 0xABu}}));
}

TEST_F(Surfaces, AFrameRequestAloneTicksOnceWithoutALayoutPass) {
  start();
  uint64_t passes = surface_->layout_passes;
  TestWindow window(GTK_WIDGET(surface_->root()), 100, 100);
  ASSERT_TRUE(window.settle(GTK_WIDGET(surface_->root())));
  settle();
  // Counted beforehand because settling the window may already have sent frames to the engine.
  std::size_t frames_before = std::ranges::count(heard_->snapshot(), msg::Frame::kKind);
  sink_->request_surface_tick();
  // The tick must first be seen installed; otherwise the later wait for its removal would pass
  // before it had run at all.
  ASSERT_TRUE(testing::run_until([&] { return surface_->tick_installed; }));
  EXPECT_EQ(surface_->layout_passes, passes);
  ASSERT_TRUE(testing::run_until([&] { return !surface_->tick_installed; }));
  settle();
  EXPECT_EQ(std::ranges::count(heard_->snapshot(), msg::Frame::kKind), frames_before + 1);
  EXPECT_FALSE(surface_->frame_requested);
}

TEST_F(Surfaces, TreeEditsMoveAppendDetachAndCallTheirModules) {
  start();
  push_from_thread({create_and_insert(2), create_and_insert(3), create_and_insert(4, 2),
                    // 4 moves into 3; its "before" 2 is not a child of 3, so 5 is appended.
                    {op::InsertChild{0, 0, 3, 4}, op::CreateView{5, ViewKind::Image}, op::InsertChild{1, 2, 3, 5},
                     op::CreateView{6, ViewKind::Canvas}, op::CreateView{7, ViewKind::TextInput},
                     op::CreateView{8, ViewKind::InputAccessory}, op::InsertChild{0, 0, 3, 8}}});
  settle();
  EXPECT_EQ(children(2), std::vector<uint32_t>{});
  EXPECT_EQ(children(3), (std::vector<uint32_t>{4, 5}));
  for (uint32_t id : {2u, 5u, 6u, 7u, 8u}) EXPECT_FALSE(gtk_widget_get_focusable(GTK_WIDGET(view(id)))) << id;
  // The accessory was inserted into 3 like the others, yet it gets no GTK parent and is absent
  // from the children of 3.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view(8))), nullptr);

  // Drops the calls made while the views were created, so the list below holds this batch alone.
  hooks_.calls.clear();
  push_from_thread({{op::SetFrame{0, 0, 10, 10, 5}, op::SetFrame{0, 0, 10, 10, 6}, op::SetFrame{0, 0, 10, 10, 4},
                     op::SetFrame{0, 0, 10, 10, 4}, op::SetFrame{5, 5, 5, 5, 1}, op::RemoveChild{4},
                     op::DeleteView{5}}});
  settle();
  // The second, equal frame for 4 adds no call, and the frame for the root adds none either.
  // Removing 4 reports only the selection, while deleting 5 also turns off its drop target and
  // releases its shader.
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"image resolution 5", "canvas backdrops 6", "shader resized 4",
                                                   "selection 4", "drop off 5", "selection 5", "release shader 5"}));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view(4))), nullptr);
  // Removing a child only detaches it: 4 stays registered and can be inserted again, as the
  // picture step below does. Deleting takes 5 out of the registry.
  EXPECT_NE(view(4), nullptr);
  EXPECT_EQ(view(5), nullptr);
  // The batch asked for x = 5, but the root's frame is not set by the engine's operations.
  EXPECT_EQ(view_state(surface_->root())->frame.x, 0);

  // Runs only when the variable names an output path; it saves a picture for a person to look at.
  if (const char* png = std::getenv("VYX_SURFACE_PNG")) {
    push_from_thread({{op::SetFrame{10, 10, 120, 60, 2}, op::SetFrame{40, 40, 140, 70, 3}, op::InsertChild{0, 0, 3, 4},
                       op::SetFrame{20, 10, 50, 30, 4}}});
    TestWindow window(GTK_WIDGET(surface_->root()), 200, 120);
    ASSERT_TRUE(window.settle(GTK_WIDGET(surface_->root())));
    settle();
    window.settle(GTK_WIDGET(surface_->root()));
    EXPECT_TRUE(testing::save_png(GTK_WIDGET(surface_->root()), png));
  }
}

TEST_F(Surfaces, AMoveAloneDoesNotReallocateTheView) {
  start();
  push_from_thread({create_and_insert(2), {op::SetFrame{0, 0, 50, 40, 2}}});
  TestWindow window(GTK_WIDGET(surface_->root()), 200, 120);
  ASSERT_TRUE(window.settle(GTK_WIDGET(surface_->root())));
  settle();
  int allocations = 0;
  set_size_callback(VYX_VIEW(view(2)), std::make_unique<CountingSize>(&allocations));
  next_frame();
  // The frame before this uses up allocations still due from the setup, so the count starts from a
  // quiet state.
  allocations = 0;
  // Same 50 by 40 size at a new position: the view moves without its size callback running. The
  // later change of width from 50 to 60 runs it exactly once.
  push_from_thread({{op::SetFrame{30, 20, 50, 40, 2}}});
  settle();
  next_frame();
  EXPECT_EQ(allocations, 0);
  push_from_thread({{op::SetFrame{30, 20, 60, 40, 2}}});
  settle();
  next_frame();
  EXPECT_EQ(allocations, 1);
}

TEST_F(Surfaces, StickyChildrenStayLastAndForeignWidgetsAreKeptOnce) {
  start();
  push_from_thread({{op::CreateView{2, ViewKind::ScrollContainer}, op::InsertChild{0, 0, 1, 2}}});
  settle();
  // Filled in before the children exist, so each insertion has to respect it. The list names 4
  // before 3, yet the pair ends up as 3, 4: the list decides which children stay last, not their
  // order among themselves.
  view_state_mut(VYX_VIEW(view(2)))->scroll->sticky = {StickyEntry{.child = 4}, StickyEntry{.child = 3}};
  push_from_thread({create_and_insert(3, 2), create_and_insert(4, 2), create_and_insert(5, 2), create_and_insert(6, 2)});
  settle();
  EXPECT_EQ(children(2), (std::vector<uint32_t>{5, 6, 3, 4}));
  push_from_thread({{op::InsertChild{0, 0, 2, 5}}});
  settle();
  // Re-inserting 5 appends it, and the sticky pair moves behind it again.
  EXPECT_EQ(children(2), (std::vector<uint32_t>{6, 5, 3, 4}));

  GtkWidget* label = gtk_label_new("hosted");
  attach_child_widget(VYX_VIEW(view(6)), label, Rect{0, 0, 10, 10});
  // Attaching the same widget again updates its rectangle in place instead of adding a second
  // entry.
  attach_child_widget(VYX_VIEW(view(6)), label, Rect{1, 2, 30, 40});
  {
    // The block lets go of the view's state before unparent_view edits the same list of foreign
    // children.
    auto state = view_state(VYX_VIEW(view(6)));
    ASSERT_EQ(state->foreign_children.size(), 1u);
    EXPECT_EQ(state->foreign_children[0].rect, (Rect{1, 2, 30, 40}));
  }
  EXPECT_EQ(gtk_widget_get_parent(label), GTK_WIDGET(view(6)));
  // Takes the label out of both GTK's tree and the view's list. The parent may have held the last
  // reference, so the label is not used after this.
  unparent_view(VYX_VIEW(view(6)), label);
  EXPECT_TRUE(view_state(VYX_VIEW(view(6)))->foreign_children.empty());
}

}  // namespace
}  // namespace vyx::host
