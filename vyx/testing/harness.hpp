#pragma once
// Runs a reconciled element tree on the test's own thread against the
// headless host: the test drives updates and messages by hand.

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "vyx/reconciler/reconciler.hpp"
#include "vyx/testing/headless_host.hpp"

namespace vyx::testing {

// A headless host that also keeps every batch it received.
class RecordingHost : public HeadlessHost {
 public:
  void push_op_batch(OpBatch batch) override {
    batches.push_back(batch);
    HeadlessHost::push_op_batch(std::move(batch));
  }
  std::vector<OpBatch> batches;
};

class Harness {
 public:
  explicit Harness(float width = 400, float height = 300,
                   std::unique_ptr<TextService> text = nullptr)
      : host(std::make_shared<RecordingHost>()),
        mailbox(std::make_shared<Mailbox>()),
        ctx(mailbox, host, std::move(text), display(width, height)) {
    // What the test host sends (and task wake-ups) queue here until update().
    host->attach(EngineSender(mailbox));
  }

  static DisplayInfo display(float width, float height) {
    DisplayInfo d;
    d.root_width = width;
    d.root_height = height;
    return d;
  }

  void mount(Element root) {
    ctx.root_scope().run([&] { reconciler = std::make_unique<Reconciler>(ctx, std::move(root)); });
    update();
  }
  // Ends an update the way the engine loop does: handles what the host sent
  // and tasks woke for, runs ready tasks and flushes, until nothing is left.
  void update() {
    std::vector<IdleBarrier> idle;
    while (true) {
      ctx.fire_due_timers();
      ctx.settle();
      host->pump();
      std::vector<MailboxItem> items = mailbox->take_all();
      if (items.empty()) break;
      for (MailboxItem& item : items) ctx.handle(item, idle);
    }
    for (IdleBarrier& barrier : idle) barrier.reached();
  }
  // Waits for the engine's next timer (at most `limit`), then updates;
  // false when no timer is set.
  bool run_next_timer(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    std::optional<TimerClock::time_point> next = ctx.next_timer_deadline();
    if (!next) return false;
    std::this_thread::sleep_until(std::min(*next, TimerClock::now() + limit));
    update();
    return true;
  }
  void dispatch(EngineMessage m) {
    ctx.dispatch(m);
    update();
  }
  // A view event, sent only when the view listens to that kind, as the host
  // does; false when it was not sent.
  bool event(uint32_t node, ViewEventKind kind, Value value = {}) {
    const TestNode* n = host->node(node);
    if (!n || !n->events.has(kind)) return false;
    dispatch(msg::ViewEvent{node, static_cast<uint32_t>(kind), std::move(value)});
    return true;
  }
  // Runs `f` as a handler would, then ends the update.
  template <typename F>
  void act(F&& f) {
    ctx.root_scope().run_action(std::forward<F>(f));
    update();
  }
  template <typename T>
  Signal<T> signal(T initial) {
    return ctx.root_scope().run([&] { return create_signal(std::move(initial)); });
  }
  // The first view, in document order, whose accessibility label is `label`.
  const TestNode* labelled(const std::string& label) const { return labelled_below(1, label); }

  std::shared_ptr<RecordingHost> host;
  std::shared_ptr<Mailbox> mailbox;
  EngineContext ctx;
  std::unique_ptr<Reconciler> reconciler;

 private:
  const TestNode* labelled_below(uint32_t id, const std::string& label) const {
    const TestNode* n = host->node(id);
    if (!n) return nullptr;
    if (n->props && n->props->label && *n->props->label == label) return n;
    for (uint32_t kid : n->children) {
      if (const TestNode* found = labelled_below(kid, label)) return found;
    }
    return nullptr;
  }
};

}  // namespace vyx::testing
