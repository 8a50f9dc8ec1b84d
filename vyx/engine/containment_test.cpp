// Page code that throws, outlives its page or runs in the wrong order must
// not take the engine down.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/named_thread.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/fault.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using testing::Harness;

class FaultLog {
 public:
  FaultLog() {
    set_fault_log([this](const std::string& line) { lines.push_back(line); });
  }
  ~FaultLog() { set_fault_log({}); }
  std::vector<std::string> lines;
};

TEST(Containment, AThrowingHandlerLogsOneLineAndTheNextEventIsHandled) {
  FaultLog log;
  Harness h;
  int presses = 0;
  h.mount(component("Counter", [&] {
    return [&] {
      return view(Styles().size(10, 10)).on_press([&] {
        if (++presses == 1) throw std::runtime_error("no such peer");
      });
    };
  }));
  h.event(2, ViewEventKind::Press);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "vyx: handler of Counter failed: no such peer");
  h.event(2, ViewEventKind::Press);
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(Containment, AThrowingEffectOrRenderIsReportedAndRunsAgainLater) {
  FaultLog log;
  Harness h;
  auto n = h.signal(0);
  h.mount(component("Page", [&] {
    return [&] {
      if (n.get() == 1) throw std::logic_error("bad row");
      return text("n=" + std::to_string(n.get()));
    };
  }));
  h.act([&] { n.set(1); });
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "vyx: effect of Page failed: bad row");
  EXPECT_NE(h.host->find_text("n=0"), nullptr);
  h.act([&] { n.set(2); });
  EXPECT_NE(h.host->find_text("n=2"), nullptr);
}

Task wait_then_touch(Receiver<int> rx, Signal<int> page_state, int* seen) {
  std::optional<int> v = co_await rx.recv();
  // Reading the page's signal after the page is gone would abort.
  if (v) *seen = page_state.get_untracked() + *v;
}

Task fail_later(Receiver<int> rx) {
  co_await rx.recv();
  throw std::runtime_error("lost the daemon");
}

TEST(Containment, APageTaskEndsWithItsPageAndAThrowingTaskIsReported) {
  FaultLog log;
  Harness h;
  auto [tx, rx] = unbounded_channel<int>();
  auto [fail_tx, fail_rx] = unbounded_channel<int>();
  auto shown = h.signal(true);
  int seen = -1;
  h.mount(component("Root", [&] {
    return [&] {
      if (!shown.get()) return empty();
      return component("Peers", [&, rx = rx, fail_rx = fail_rx] {
        Signal<int> state = create_signal(40);
        spawn_local(wait_then_touch(rx, state, &seen));
        spawn_local(fail_later(fail_rx));
        return [] { return text("peers"); };
      });
    };
  }));
  EXPECT_EQ(h.ctx.executor().task_count(), 2u);
  fail_tx.try_send(1);
  h.update();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "vyx: task of Peers failed: lost the daemon");
  EXPECT_EQ(h.ctx.executor().task_count(), 1u);

  h.act([&] { shown.set(false); });
  EXPECT_EQ(h.ctx.executor().task_count(), 0u);
  // A value for the ended task wakes nothing.
  tx.try_send(2);
  h.update();
  EXPECT_EQ(seen, -1);
}

TEST(Containment, AParentEffectRunsBeforeItsChildsEffects) {
  FaultLog log;
  Harness h;
  auto rows = h.signal(std::vector<std::string>{"a", "b", "c"});
  auto title = h.signal(0);
  std::vector<std::string> seen;
  auto row_view = [&](std::size_t index) {
    return component("Row" + std::to_string(index), [&, index] {
      // Reads the shared list by index, as a row that formats its entry.
      create_effect([&, index] { seen.push_back(rows.get().at(index)); });
      return [] { return empty(); };
    });
  };
  h.mount(component("List", [&] {
    return [&] {
      title.get();
      Element list = column();
      for (std::size_t i = 0; i < rows.get().size(); ++i) list.child(row_view(i).key(rows.get_untracked()[i]));
      return list;
    };
  }));
  // A re-render of the list alone makes it the latest reader of the rows.
  h.act([&] { title.set(1); });
  seen.clear();
  // The list shrinks: the last row unmounts before any row effect re-runs.
  h.act([&] { rows.set({"a", "b"}); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(log.lines.empty());
}

TEST(Containment, AChannelTellsAListenerOutsideTheEngine) {
  auto [tx, rx] = unbounded_channel<std::string>();
  tx.try_send("early");
  int told = 0;
  // Values already waiting are announced at once.
  rx.set_listener([&] { ++told; });
  EXPECT_EQ(told, 1);
  tx.try_send("next");
  EXPECT_EQ(told, 2);
  EXPECT_EQ(rx.try_recv(), "early");
  EXPECT_EQ(rx.try_recv(), "next");
  { auto dropped = std::move(tx); }
  EXPECT_EQ(told, 3);  // the close, so the drain sees the end
  EXPECT_TRUE(rx.is_closed());
}

TEST(ContainmentDeathTest, EngineServicesRefuseOtherThreads) {
  Harness h;
  ElementRef ref;
  h.mount(view().ref(ref));
  const auto elsewhere = [](const std::function<void()>& call) {
    corvanta::start_named_thread("test-other", call)->join();
  };
  EXPECT_DEATH(elsewhere([&] { ref.focus(); }), "off the engine thread");
  EXPECT_DEATH(elsewhere([&] { h.ctx.emit(op::RedrawShader{2}); }), "off the engine thread");
  EXPECT_DEATH(elsewhere([&] { h.ctx.key_bindings()->remove(1); }), "off the engine thread");
}

}  // namespace
}  // namespace vyx
