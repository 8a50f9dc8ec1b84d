#include "vyx/testing/headless_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vyx/engine/engine.hpp"
#include "vyx/engine/key_chord.hpp"

namespace vyx::testing {
namespace {

std::shared_ptr<const TextContent> text(std::string s) {
  auto content = std::make_shared<TextContent>();
  content->text = std::move(s);
  return content;
}

// A button (node 2) with a label (node 3) counting presses; Space presses too.
void counter_component(EngineContext& ctx, std::atomic<std::thread::id>& handler_thread) {
  Signal<int> count = create_signal(0, by_value<int>());
  ctx.emit(op::CreateView{2, ViewKind::Plain});
  ctx.emit(op::CreateView{3, ViewKind::Text});
  ctx.emit(op::InsertChild{0, 0, 1, 2});
  ctx.emit(op::InsertChild{0, 0, 2, 3});
  EventMask mask;
  mask.set(ViewEventKind::Press);
  ctx.emit(op::SetEventMask{mask, 2});
  create_effect([&ctx, count] {
    ctx.emit(op::SetText{text("Pressed " + std::to_string(count.get())), nullptr, {}, 3});
  });
  auto press = [count, &handler_thread] {
    handler_thread = std::this_thread::get_id();
    count.update([](int& c) { ++c; });
  };
  ctx.on_event(2, ViewEventKind::Press, [press](const Value&) { press(); });
  push_key_binding(ctx.key_bindings(), *parse_key_chord("space"), "space", press, 2, 0);
}

TEST(HeadlessHost, RoundTripFromComponentToTreeAndBack) {
  auto host = std::make_shared<HeadlessHost>();
  std::atomic<std::thread::id> handler_thread;
  auto engine = spawn_engine(EngineConfig{
      .root = [&](EngineContext& ctx) { counter_component(ctx, handler_thread); }, .sink = host});
  ASSERT_TRUE(engine);
  host->attach(engine->sender());

  ASSERT_TRUE(host->wait_for_batch());
  // The whole first render arrives as one batch.
  EXPECT_EQ(host->batches_applied(), 1u);
  EXPECT_EQ(host->root().children, (std::vector<uint32_t>{2}));
  EXPECT_EQ(host->node(2)->children, (std::vector<uint32_t>{3}));
  EXPECT_EQ(host->text_of(3), "Pressed 0");
  ASSERT_TRUE(host->shortcuts());
  ASSERT_EQ(host->shortcuts()->size(), 1u);

  // Only a node that listens for presses gets one.
  EXPECT_FALSE(host->press(3));
  ASSERT_TRUE(host->press(2));
  // Once the engine is idle, the press has been handled and its batch applied.
  ASSERT_TRUE(host->settle());
  EXPECT_NE(host->find_text("Pressed 1"), nullptr);
  EXPECT_NE(handler_thread.load(), std::this_thread::get_id());
  EXPECT_NE(handler_thread.load(), std::thread::id());

  ASSERT_TRUE(host->press_shortcut((*host->shortcuts())[0].id));
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(host->text_of(3), "Pressed 2");
  // Idle with nothing sent: no new batch.
  std::size_t applied = host->batches_applied();
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(host->batches_applied(), applied);
  engine->stop();
  EXPECT_FALSE(host->press(2));
  EXPECT_FALSE(host->settle());
}

TEST(HeadlessHost, AppliesTreeEditsLikeTheHost) {
  HeadlessHost host;
  host.push_op_batch(OpBatch{
      op::CreateView{2}, op::CreateView{3}, op::CreateView{4},
      op::InsertChild{0, 0, 1, 2}, op::InsertChild{0, 0, 1, 3},
      // Before a current child: inserted in front of it.
      op::InsertChild{1, 3, 1, 4},
      // Before a view that is not a child of the parent: appended.
      op::InsertChild{1, 99, 2, 3},
      // Unknown ids change nothing.
      op::InsertChild{0, 0, 1, 42}, op::SetFrame{1, 2, 3, 4, 42},
      // The root's frame comes from its allocation, never from the engine.
      op::SetFrame{5, 5, 5, 5, 1}, op::SetFrame{1, 2, 30, 40, 4},
      op::LayoutTreeOnly25{}, op::Command{cmd::Focus{}, 4}});
  EXPECT_EQ(host.pump(), 1u);
  EXPECT_EQ(host.root().children, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(host.node(2)->children, (std::vector<uint32_t>{3}));
  EXPECT_EQ(host.node(3)->parent, 2u);
  EXPECT_EQ(host.root().frame, Rect{});
  EXPECT_EQ(host.node(4)->frame, (Rect{1, 2, 30, 40}));
  ASSERT_EQ(host.node(4)->commands.size(), 1u);
  EXPECT_EQ(host_command_tag(host.node(4)->commands[0]), cmd::Focus::kTag);

  host.push_op_batch(OpBatch{op::RemoveChild{3}, op::DeleteView{4}});
  host.pump();
  EXPECT_TRUE(host.node(2)->children.empty());
  EXPECT_NE(host.node(3), nullptr);  // removed, still registered
  EXPECT_EQ(host.node(4), nullptr);
  EXPECT_EQ(host.root().children, (std::vector<uint32_t>{2}));
  EXPECT_EQ(host.applied_kinds().size(), 15u);
}

}  // namespace
}  // namespace vyx::testing
