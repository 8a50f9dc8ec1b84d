/*
 * Starts real engine threads against a HeadlessHost and checks what reaches the host, what the
 * handlers see and what remains after a stop. A test usually waits for a batch to know that the
 * root has run, then sends messages and stops the handle. Stopping joins the thread, so results
 * can be read afterwards without a race. Locals captured by the root are declared before the
 * handle: if an assertion returns early, the handle's destructor joins the thread while they still
 * exist.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "vyx/engine/channel.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/perf/perf_counters.hpp"
#include "vyx/testing/headless_host.hpp"

namespace vyx {
namespace {

using testing::HeadlessHost;

// Emits one view so the test knows the root has run.
void announce(EngineContext& ctx) { ctx.emit(op::CreateView{7, ViewKind::Plain}); }

TEST(Engine, RunsOnANamedThreadWithItsStackAndStopJoinsIt) {
  auto host = std::make_shared<HeadlessHost>();
  std::string name;
  std::size_t stack = 0;
  std::atomic<bool> cleaned{false};
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&](EngineContext& ctx) {
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            name = buf;
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            on_cleanup([&] { cleaned = true; });
            announce(ctx);
          },
      .sink = host});
  ASSERT_TRUE(handle);
  // The batch leaves only after the root has returned, so its arrival means that name and stack
  // have been written.
  ASSERT_TRUE(host->wait_for_batch());
  EXPECT_EQ(name, "vyx-engine");
  // The system may give more than was asked for, so this is only a lower bound.
  EXPECT_GE(stack, kEngineStackSize);
  EXPECT_TRUE(handle->running());
  handle->stop();
  // Joined: the root scope's clean-ups ran before stop returned.
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(handle->running());
  // A second stop must return at once, because the handle is no longer joinable.
  handle->stop();
}

TEST(Engine, MessagesSentAfterStopAreDropped) {
  auto host = std::make_shared<HeadlessHost>();
  std::atomic<int> seen{0};
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&](EngineContext& ctx) {
            ctx.on_message([&](const EngineMessage& m) {
              if (m.get<msg::RootSize>()) ++seen;
            });
            announce(ctx);
          },
      .sink = host});
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_batch());
  EngineSender sender = handle->sender();
  // Queued ahead of the stop message, so it is handled before the thread ends and the count below
  // is exactly 1.
  EXPECT_TRUE(sender.send(msg::RootSize{10, 20}));
  handle->stop();
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(sender.is_closed());
  // The engine closes its mailbox when its loop ends, which makes a later send answer false and
  // leaves the count alone.
  EXPECT_FALSE(sender.send(msg::RootSize{30, 40}));
  EXPECT_EQ(seen, 1);
}

TEST(Engine, InitialMessagesComeFirstAndUpdateTheDisplay) {
  auto host = std::make_shared<HeadlessHost>();
  std::vector<uint32_t> kinds;
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&](EngineContext& ctx) {
            ctx.on_message([&](const EngineMessage& m) { kinds.push_back(m.kind()); });
            Signal<DisplayInfo> display = ctx.display();
            // Runs once while the root builds and again when the RootSize message changes the
            // width. That gives the two SetContentSize operations awaited below.
            create_effect([&ctx, display] {
              float w = display.with([](const DisplayInfo& d) { return d.root_width; });
              ctx.emit(op::SetContentSize{w, 0, 1});
            });
          },
      .sink = host,
      .initial_messages = {msg::Resources{std::make_shared<NamedResources>()},
                           msg::RootSize{300, 200}}});
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->pump_until([&] {
    const auto& k = host->applied_kinds();
    return std::count(k.begin(), k.end(), op::SetContentSize::kKind) >= 2;
  }));
  handle->stop();
  // The listener sees Resources and then RootSize, in the order they were queued. The stop message
  // ends dispatch before the listeners, so it adds no kind.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{23, 9}));
}

// The receiver is taken by value and so lives in the coroutine's frame; the counter and the
// context are references and must outlive the task. Each value received emits an operation, which
// gives the host a batch to pump.
Task wait_for_wakes(Receiver<int> rx, std::atomic<int>& woken, EngineContext& ctx) {
  while (auto v = co_await rx.recv()) {
    ++woken;
    ctx.emit(op::SetHostFlag{static_cast<uint8_t>(*v)});
  }
}

TEST(Engine, CapacityOneWakeChannelCoalescesBursts) {
  auto host = std::make_shared<HeadlessHost>();
  auto [tx, rx] = bounded_channel<int>(1);
  std::atomic<int> woken{0};
  auto handle = spawn_engine(EngineConfig{
      .root = [&, rx = rx](EngineContext& ctx) { spawn_local(wait_for_wakes(rx, woken, ctx)); },
      .sink = host});
  ASSERT_TRUE(handle);
  // Drops the test's own receiver, so the ones left belong to the engine and go with its thread;
  // the Closed result at the end depends on that.
  rx = Receiver<int>();
  // Whether the task is already waiting or not, one wake is pending until it
  // has been received: the second is refused, not queued.
  EXPECT_EQ(tx.try_send(1), SendResult::Sent);
  EXPECT_EQ(tx.try_send(2), SendResult::Full);
  // Waiting for the count shows that the first value was taken and the slot is free again, so the
  // next send must succeed.
  ASSERT_TRUE(host->pump_until([&] { return woken == 1; }));
  EXPECT_EQ(tx.try_send(3), SendResult::Sent);
  ASSERT_TRUE(host->pump_until([&] { return woken == 2; }));
  handle->stop();
  // Values 1 and 3 arrived; 2 was refused and never reached the task.
  EXPECT_EQ(woken, 2);
  // The receiver went with the engine's tasks.
  EXPECT_EQ(tx.try_send(4), SendResult::Closed);
}

TEST(Engine, FrameRequestsReachTheHostOnceAndRunAtTheFrame) {
  auto host = std::make_shared<HeadlessHost>();
  std::atomic<int> frames{0};
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&](EngineContext& ctx) {
            ctx.request_frame([&] { ++frames; });
            ctx.request_frame([&] { ++frames; });
            announce(ctx);
          },
      .sink = host});
  ASSERT_TRUE(handle);
  host->attach(handle->sender());
  ASSERT_TRUE(host->wait_for_batch());
  // Two requests led to one tick, so the first delivery finds a request and the second finds none.
  // Both callbacks still run, because the frame message is queued ahead of the stop.
  EXPECT_TRUE(host->deliver_frame());
  EXPECT_FALSE(host->deliver_frame());
  handle->stop();
  EXPECT_EQ(frames, 2);
}

TEST(Engine, CommitsAreCountedWithHandlerAndLayoutTimeOnceTheHostMeasures) {
  using namespace std::chrono_literals;
  auto host = std::make_shared<HeadlessHost>();
  auto stats = std::make_shared<FrameTimingStats>();
  auto later = std::make_shared<FrameTimingStats>();
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&](EngineContext& ctx) {
            ctx.on_event(5, ViewEventKind::Press, [&ctx](const Value&) {
              std::this_thread::sleep_for(3ms);
              ctx.emit(op::SetHostFlag{1});
              ctx.emit(op::SetHostFlag{2});
            });
            // Runs inside every flush, so its sleep shows up in the core time of a commit, while
            // the press handler's sleep counts as js time.
            ctx.on_flush([] { std::this_thread::sleep_for(2ms); });
            announce(ctx);
          },
      .sink = host,
      .frame_timing = stats});
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_batch());
  // Waits until the batch count grows, so the commit of this press has been recorded before the
  // test goes on.
  auto press = [&] {
    const std::size_t before = host->batches_applied();
    ASSERT_TRUE(handle->sender().send(msg::ViewEvent{5, static_cast<uint32_t>(ViewEventKind::Press), {}}));
    ASSERT_TRUE(host->pump_until([&] { return host->batches_applied() > before; }));
  };
  press();
  // The first render counts too; a message that changes nothing commits nothing.
  ASSERT_TRUE(handle->sender().send(msg::FrameTiming{later}));
  press();
  handle->stop();
  EngineStatistics taken = stats->take();
  // The first render commits one operation and the first press two, which makes 2 commits and 3
  // items. Index 1 below is the press.
  EXPECT_EQ(taken.commits, 2u);
  EXPECT_EQ(taken.items, 3u);
  ASSERT_EQ(taken.js.size(), 2u);
  EXPECT_GE(taken.js[1], 3ms);
  ASSERT_EQ(taken.core.size(), 2u);
  EXPECT_GE(taken.core[1], 2ms);
  // A record handed over later takes the counting from there.
  taken = later->take();
  // Only the second press falls to the later record: one commit with its two operations.
  EXPECT_EQ(taken.commits, 1u);
  EXPECT_EQ(taken.items, 2u);
}

TEST(Engine, AFailingRootIsReportedAsHostText) {
  auto host = std::make_shared<HeadlessHost>();
  auto handle = spawn_engine(EngineConfig{
      .root = [](EngineContext&) { throw std::runtime_error("no page"); }, .sink = host});
  ASSERT_TRUE(handle);
  // The handle is still joinable although the engine failed by itself, so this joins the thread,
  // and the reported text can be read safely afterwards.
  handle->stop();
  ASSERT_EQ(host->host_texts().size(), 1u);
  EXPECT_EQ(host->host_texts()[0], "engine failed: no page");
  EXPECT_FALSE(handle->sender().send(msg::Frame{}));
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

struct PageName {
  std::string name;
};

// The context is looked up only after the task has been suspended and resumed from the engine
// loop, long after the scope's own function has returned.
Task read_context_later(Receiver<int> rx, std::atomic<bool>& found) {
  co_await rx.recv();
  auto page = use_context<PageName>();
  found = page && page->name == "peers";
}

TEST(Engine, HandlersAndTasksRunUnderTheScopeThatMadeThem) {
  auto host = std::make_shared<testing::HeadlessHost>();
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> handler_found{false};
  std::atomic<bool> task_found{false};
  auto handle = spawn_engine(EngineConfig{
      .root =
          [&, rx = rx](EngineContext& ctx) {
            // The name is provided in a nested scope rather than the root, so finding it proves
            // that the handler and the task run under the scope that made them.
            create_scope([&] {
              provide_context(PageName{"peers"});
              ctx.on_event(1, ViewEventKind::BackPress, [&](const Value&) {
                auto page = use_context<PageName>();
                handler_found = page && page->name == "peers";
              });
              spawn_local(read_context_later(rx, task_found));
            });
            ctx.emit(op::SetEventMask{EventMask{.low = uint64_t{1} << 32}, 1});
          },
      .sink = host});
  ASSERT_TRUE(handle);
  host->attach(handle->sender());
  ASSERT_TRUE(host->wait_for_batch());
  ASSERT_TRUE(host->send_event(1, ViewEventKind::BackPress));
  // The channel is unbounded, so the value is kept even if the task has not started to wait yet.
  tx.try_send(1);
  // The time limit lets a task that never finds the context fail the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!task_found && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  handle->stop();
  EXPECT_TRUE(handler_found);
  EXPECT_TRUE(task_found);
}

}  // namespace
}  // namespace vyx
