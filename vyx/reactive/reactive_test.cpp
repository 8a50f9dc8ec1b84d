/*
 * Pins when the reactive engine runs effects, memos and clean-ups, and how long its nodes live.
 * Tests build a small graph inside a scope, write signals and compare run counters or logs. A
 * write outside a batch flushes before set returns, so the next line can already check the result.
 * Counters local to a scope's lambda are captured by reference, so signals feeding those effects
 * must not be written after the lambda returns. The thread's runtime outlives a single test, which
 * is why scopes and ownerless nodes are disposed at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyx/reactive/scope.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {
namespace {

TEST(Reactive, EqualWriteNotifiesNobodyUnequalWriteDoes) {
  Scope root = create_scope([] {
    Signal<std::string> name = create_signal<std::string>("a", by_value<std::string>());
    Signal<int> plain = create_signal(1);
    int name_runs = 0;
    int plain_runs = 0;
    create_effect([&, name] {
      name.get();
      ++name_runs;
    });
    create_effect([&, plain] {
      plain.get();
      ++plain_runs;
    });
    // The effect already ran once when it was created, so a count of 1 means this write caused no
    // run.
    name.set("a");
    EXPECT_EQ(name_runs, 1);
    name.set("b");
    EXPECT_EQ(name_runs, 2);
    // Without an equality test every write notifies.
    plain.set(1);
    EXPECT_EQ(plain_runs, 2);
  });
  root.dispose();
}

TEST(Reactive, UntrackedReadsAndInPlaceMutationDoNotRerun) {
  Scope root = create_scope([] {
    Signal<int> tracked = create_signal(0);
    Signal<int> quiet = create_signal(0);
    Signal<std::vector<int>> list = create_signal(std::vector<int>{});
    int runs = 0;
    int seen_quiet = -1;
    create_effect([&, tracked, quiet, list] {
      tracked.get();
      seen_quiet = quiet.get_untracked();
      // Reading through `with` links the list as a source even though the callback ignores it; the
      // update further down relies on that link to bring runs to 3.
      list.with([](const std::vector<int>&) {});
      ++runs;
    });
    quiet.set(5);
    list.update_untracked([](std::vector<int>& v) { v.push_back(1); });
    EXPECT_EQ(runs, 1);
    tracked.set(1);
    EXPECT_EQ(runs, 2);
    // An untracked read still sees the current value once something else causes the run.
    EXPECT_EQ(seen_quiet, 5);
    list.update([](std::vector<int>& v) { v.push_back(2); });
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(list.get_untracked().size(), 2u);
    int untracked_runs = 0;
    create_effect([&, tracked] {
      untrack([&] { return tracked.get(); });
      ++untracked_runs;
    });
    tracked.set(2);
    EXPECT_EQ(untracked_runs, 1);
  });
  root.dispose();
}

TEST(Reactive, EffectRunsOncePerBatch) {
  Scope root = create_scope([] {
    Signal<int> a = create_signal(0);
    Signal<int> b = create_signal(0);
    int runs = 0;
    int sum = 0;
    create_effect([&, a, b] {
      sum = a.get() + b.get();
      ++runs;
    });
    batch([&] {
      a.set(1);
      b.set(2);
      a.set(3);
      EXPECT_EQ(runs, 1);
    });
    EXPECT_EQ(runs, 2);
    // The effect sees only the final values, 3 + 2; the intermediate 1 written to `a` never
    // reaches it.
    EXPECT_EQ(sum, 5);
    // Nested batches flush only at the outermost end.
    batch([&] {
      batch([&] { a.set(10); });
      EXPECT_EQ(runs, 2);
    });
    EXPECT_EQ(runs, 3);
  });
  root.dispose();
}

TEST(Reactive, MemoCachesAndShieldsEffectsFromEqualResults) {
  Scope root = create_scope([] {
    Signal<int> n = create_signal(1);
    int computes = 0;
    Memo<bool> even = create_memo([&, n] {
      ++computes;
      return n.get() % 2 == 0;
    });
    int runs = 0;
    create_effect([&, even] {
      even.get();
      ++runs;
    });
    EXPECT_EQ(computes, 1);
    n.set(3);  // still odd: the memo recomputes, the effect does not re-run
    EXPECT_EQ(computes, 2);
    EXPECT_EQ(runs, 1);
    n.set(4);
    EXPECT_EQ(runs, 2);
    // This read must use the cached value: n was 1, 3 and 4, which gives three computations in
    // all.
    EXPECT_TRUE(even.get_untracked());
    EXPECT_EQ(computes, 3);
  });
  root.dispose();
}

TEST(Reactive, DiamondThroughMemosRunsEffectOnce) {
  Scope root = create_scope([] {
    Signal<int> n = create_signal(1);
    Memo<int> twice = create_memo([n] { return n.get() * 2; });
    Memo<int> thrice = create_memo([n] { return n.get() * 3; });
    std::vector<int> seen;
    create_effect([&, twice, thrice] { seen.push_back(twice.get() + thrice.get()); });
    n.set(2);
    // 2 + 3 gives 5 and 4 + 6 gives 10. A run between the two memo updates would add a mixed sum
    // such as 4 + 3.
    EXPECT_EQ(seen, (std::vector<int>{5, 10}));
  });
  root.dispose();
}

TEST(Reactive, CleanupsRunBeforeRerunAndOnScopeDisposal) {
  std::vector<std::string> log;
  Signal<int> outer_signal;
  Scope root = create_scope([&] {
    Signal<int> n = create_signal(0);
    outer_signal = n;
    create_effect([&, n] {
      int v = n.get();
      log.push_back("run " + std::to_string(v));
      // `v` is captured by value, so the clean-up names the run that registered it and not the
      // latest one.
      on_cleanup([&, v] { log.push_back("cleanup " + std::to_string(v)); });
    });
    on_cleanup([&] { log.push_back("scope cleanup"); });
  });
  outer_signal.set(1);
  root.dispose();
  // A re-run cleans up the previous run first. On disposal a scope runs its own clean-ups before
  // it disposes the effects it owns, so "scope cleanup" comes ahead of "cleanup 1".
  EXPECT_EQ(log, (std::vector<std::string>{"run 0", "cleanup 0", "run 1", "scope cleanup",
                                           "cleanup 1"}));
  EXPECT_FALSE(root.is_alive());
}

TEST(Reactive, DisposedSignalReportsNotAlive) {
  Signal<int> inner;
  Signal<int> made_by_effect;
  Scope root = create_scope([&] {
    inner = create_signal(7);
    Signal<int> trigger = create_signal(0);
    create_effect([&, trigger] {
      trigger.get();
      made_by_effect = create_signal(1);
    });
    // Keeps a copy of the first handle, because the re-run overwrites made_by_effect.
    Signal<int> first = made_by_effect;
    trigger.set(1);
    // The signal of the previous run was disposed with that run.
    EXPECT_FALSE(first.is_alive());
    EXPECT_TRUE(made_by_effect.is_alive());
  });
  EXPECT_TRUE(inner.is_alive());
  root.dispose();
  EXPECT_FALSE(inner.is_alive());
  EXPECT_FALSE(made_by_effect.is_alive());
  // A slot reused by a new signal does not revive the old handle.
  Signal<int> fresh = create_signal(3);
  EXPECT_FALSE(inner.is_alive());
  EXPECT_TRUE(fresh.is_alive());
  fresh.dispose();
}

TEST(Reactive, DeadHandleUseIsABrokenInvariant) {
  Signal<int> s = create_signal(1);
  s.dispose();
  // Misuse aborts the process instead of throwing, so it takes a death test, which runs the
  // statement in a child process.
  EXPECT_DEATH(s.get(), "used after it was disposed");
}

TEST(Reactive, ContextIsFoundByTypeInTheSubtree) {
  struct Theme {
    std::string name;
  };
  std::optional<Theme> in_child;
  std::optional<Theme> outside;
  std::optional<int> missing;
  Scope root = create_scope([&] {
    provide_context(Theme{"dark"});
    // The inner scope provides nothing itself, so the effect finds Theme only by climbing through
    // its owners.
    create_scope([&] {
      create_effect([&] {
        in_child = use_context<Theme>();
        missing = use_context<int>();
      });
    });
  });
  outside = use_context<Theme>();
  ASSERT_TRUE(in_child);
  EXPECT_EQ(in_child->name, "dark");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(outside);
  // Running under a scope makes its contexts visible.
  EXPECT_EQ(root.run([] { return use_context<Theme>()->name; }), "dark");
  root.dispose();
}

TEST(Reactive, EffectWritingASignalSettlesInOneFlush) {
  Scope root = create_scope([] {
    Signal<int> source = create_signal(0);
    Signal<int> mirror = create_signal(0);
    // On the re-run this write happens inside a flush. It only queues the second effect, and the
    // loop already running picks it up, so `seen` goes from 0 straight to 20.
    create_effect([source, mirror] { mirror.set(source.get() * 10); });
    std::vector<int> seen;
    create_effect([&, mirror] { seen.push_back(mirror.get()); });
    source.set(2);
    EXPECT_EQ(seen, (std::vector<int>{0, 20}));
  });
  root.dispose();
}

TEST(Reactive, ActionRunsUnderItsScopeUntrackedInOneBatch) {
  struct Key {
    int value;
  };
  Signal<int> a;
  Signal<int> b;
  int runs = 0;
  Scope element = create_scope([&] {
    provide_context(Key{7});
    a = create_signal(0);
    b = create_signal(0);
    create_effect([&] {
      a.get();
      b.get();
      ++runs;
    });
  });
  int outer_reads = 0;
  Signal<int> watched = create_signal(0);
  Effect outer = create_effect([&] {
    ++outer_reads;
    element.run_action([&] {
      // Read untracked: writing `watched` later does not re-run `outer`.
      watched.get();
      EXPECT_EQ(use_context<Key>()->value, 7);
      a.set(1);
      b.set(1);
    });
  });
  EXPECT_EQ(runs, 2);  // the first run and one for the batch
  watched.set(1);
  EXPECT_EQ(outer_reads, 1);
  // These two were created outside any scope, so no owner would dispose them.
  outer.dispose();
  watched.dispose();
  element.dispose();
}

TEST(Reactive, ARerunKeepsTheSourcesItReadsAgainAndDropsTheRest) {
  Scope root = create_scope([] {
    Signal<bool> use_a = create_signal(true);
    Signal<int> a = create_signal(0);
    Signal<int> b = create_signal(0);
    int runs = 0;
    create_effect([&, use_a, a, b] {
      ++runs;
      // use_a is read on every run while a and b take turns, so a single re-run has to keep one
      // link, drop another and add a third.
      if (use_a.get()) {
        a.get();
      } else {
        b.get();
      }
    });
    a.set(1);
    EXPECT_EQ(runs, 2);
    use_a.set(false);
    EXPECT_EQ(runs, 3);
    a.set(2);  // no longer read
    EXPECT_EQ(runs, 3);
    b.set(1);
    EXPECT_EQ(runs, 4);
    b.set(2);  // read on every run: still linked once, so one run
    EXPECT_EQ(runs, 5);
  });
  root.dispose();
}

}  // namespace
}  // namespace vyx
