/*
 * Runs one engine on a thread of its own. spawn_engine queues the initial messages, starts the
 * thread and returns the handle that owns it; run_engine then builds the tree and loops until a
 * stop message arrives. A turn first settles (ready tasks, then a flush), releases idle barriers,
 * waits for mailbox items or the nearest timer, and handles what came. Handlers, tasks and flush
 * hooks append operations through emit to one pending batch, which flush hands to the sink. The
 * context holds no lock: it relies on staying on its thread, and other threads reach it through
 * the mailbox.
 */
#include "vyx/engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "vyx/animation/transition_time.hpp"
#include "vyx/perf/perf_counters.hpp"
#include "vyx/reactive/fault.hpp"

namespace vyx {

namespace {

thread_local EngineContext* current_context = nullptr;

// The node fills the high 32 bits and the kind the low ones, so two different pairs cannot share a
// key: node 5 with kind 2 gives 0x0000000500000002.
uint64_t handler_key(uint32_t node, uint32_t kind) { return (uint64_t{node} << 32) | kind; }



// Aborts instead of throwing, because an exception on the engine thread would be caught by
// engine_thread and reported as an ordinary engine failure.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "vyx: %s\n", what);
  std::abort();
}

// Everything the new thread needs, behind the single pointer pthread_create can pass. spawn_engine
// owns it until the thread exists, then engine_thread does. The mailbox is held here as well so
// that it can still be closed after run_engine has thrown.
struct ThreadStart {
  EngineConfig config;
  std::shared_ptr<Mailbox> mailbox;
};

void report(HostSink* sink, const std::string& text) {
  if (sink) {
    sink->push_host_text(text);
  } else {
    std::fprintf(stderr, "vyx: %s\n", text.c_str());
  }
}

void run_engine(ThreadStart& start) {
  std::shared_ptr<Mailbox> mailbox = start.mailbox;
  std::unique_ptr<TextService> text;
  if (start.config.make_text_service) text = start.config.make_text_service();
  EngineContext context(mailbox, start.config.sink, std::move(text), start.config.display,
                        start.config.asset_loader);
  context.set_frame_timing(start.config.frame_timing);
  if (start.config.root) {
    context.run_measured([&] { context.root_scope().run([&] { batch([&] { start.config.root(context); }); }); });
  }
  bool running = true;
  std::vector<IdleBarrier> idle;
  while (running) {
    // Settling comes before waiting, so the first pass sends the root's render before any message
    // is handled. Barriers gathered in the previous turn are reached only after the tasks and the
    // flush caused by that turn's items.
    context.settle();
    for (IdleBarrier& barrier : idle) barrier.reached();
    idle.clear();
    // Read after settling, since the tasks and hooks that just ran may have added or cancelled
    // timers.
    std::optional<TimerClock::time_point> deadline = context.next_timer_deadline();
    std::vector<MailboxItem> items = deadline ? mailbox->wait_all_until(*deadline) : mailbox->wait_all();
    // A due timer wakes its task through the mailbox: take those wakes too.
    if (context.fire_due_timers() > 0) {
      for (MailboxItem& woken : mailbox->take_all()) items.push_back(std::move(woken));
    }
    // Items are handled in arrival order and a stop ends the turn at once: of a size, a stop and
    // another size, only the first size is handled.
    for (MailboxItem& item : items) {
      if (!context.handle(item, idle)) {
        running = false;
        break;
      }
    }
  }
  // Later sends are dropped from here on; the rest goes with the context.
  mailbox->close();
}

void* engine_thread(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  pthread_setname_np(pthread_self(), kEngineThreadName);
  std::shared_ptr<HostSink> sink = start->config.sink;
  // An exception leaving a thread function would end the process. By the time a handler below
  // runs, unwinding has already destroyed the context; the mailbox is closed before the report, so
  // whoever sees the text finds senders closed.
  try {
    run_engine(*start);
  } catch (const std::exception& e) {
    start->mailbox->close();
    report(sink.get(), std::string("engine failed: ") + e.what());
  } catch (...) {
    start->mailbox->close();
    report(sink.get(), "engine failed");
  }
  return nullptr;
}

}  // namespace

EngineContext::EngineContext(std::shared_ptr<Mailbox> mailbox, std::shared_ptr<HostSink> sink,
                             std::unique_ptr<TextService> text, const DisplayInfo& display,
                             std::shared_ptr<const AssetLoader> assets)
    : mailbox_(mailbox),
      sink_(std::move(sink)),
      text_(std::move(text)),
      assets_(std::move(assets)),
      executor_([weak = std::weak_ptr<Mailbox>(mailbox)](uint64_t task) {
        // A wake is posted rather than run in place, so the task resumes from the loop. The weak
        // reference turns wakes that come after the mailbox is gone into no-ops.
        if (auto box = weak.lock()) box->post(TaskWake{task});
      }),
      key_bindings_(std::make_shared<KeyBindingList>()),
      thread_(std::this_thread::get_id()) {
  if (current_context) broken("a thread can run only one engine");
  current_context = this;
  root_ = create_scope();
  display_ = root_.run([&] { return create_signal(display); });
}

EngineContext::~EngineContext() {
  // Clean-ups of the component tree run while the engine's services exist.
  root_.dispose();
  // From here on a late clean-up sees that this context is no longer current and leaves its
  // members alone while they are destroyed.
  current_context = nullptr;
}

EngineContext* EngineContext::current() { return current_context; }

void EngineContext::assert_engine_thread() const {
  if (std::this_thread::get_id() != thread_) broken("engine services were used off the engine thread");
}

void EngineContext::emit(HostOp op) {
  assert_engine_thread();
  if (batch_animation_) {
    // Only where the transition is seen does the animation govern.
    const bool animated = transition_time() > 0;
    // A marker is written only when the state changes. For an animated, a held and another
    // animated operation the batch reads: config, first, empty config, second, config, third.
    // Markers are not counted in ops_emitted_.
    if (animated != batch_animated_) {
      pending_.push_back(op::SetLayoutAnimation{animated ? *batch_animation_ : LayoutAnimationConfig{}});
      batch_animated_ = animated;
    }
  }
  pending_.push_back(std::move(op));
  ++ops_emitted_;
  // A large update (a long list mounting) goes out in parts: the host makes
  // the first views while the engine builds and lays out the rest, and the
  // operations in flight stay few. Order is kept, so the host sees the same
  // sequence; views get their frames with the last part.
  if (pending_.size() >= kPartialBatchOps && sink_) {
    OpBatch part = std::exchange(pending_, {});
    pending_.reserve(kPartialBatchOps);
    sink_->push_op_batch(std::move(part));
    // The host drops a batch's animation with the batch.
    if (batch_animated_) pending_.push_back(op::SetLayoutAnimation{*batch_animation_});
  }
}

namespace {

// The longest delay plus duration of the specs that are set, rounded up so the time is not cut
// short: 100 + 250.5 for create against 300 for update gives 351. No specs give 0, which
// animate_batch takes as nothing to animate.
uint64_t layout_animation_length_ms(const LayoutAnimationConfig& config) {
  float longest = 0;
  for (const std::optional<LayoutTransitionSpec>& spec : {config.create, config.update, config.remove}) {
    if (spec) longest = std::max(longest, spec->delay_ms + spec->duration_ms);
  }
  return longest > 0 ? static_cast<uint64_t>(std::ceil(longest)) : 0;
}

}  // namespace

void EngineContext::animate_batch(const LayoutAnimationConfig& config) {
  assert_engine_thread();
  const uint64_t length = layout_animation_length_ms(config);
  if (length == 0) return;
  batch_animation_ = config;
  // Clearing the flag makes the next animated operation write the new config into the batch, even
  // if an earlier config is already in it.
  batch_animated_ = false;
  set_transition_time(length);
}

uint64_t EngineContext::add_timer(TimerClock::time_point deadline, Waker waker) {
  assert_engine_thread();
  const uint64_t id = next_timer_++;
  timers_.push_back(TimerEntry{id, deadline, std::move(waker)});
  return id;
}

// An id that has fired or was never given out matches no entry, so cancelling it does nothing. Ids
// only count up and are not reused.
void EngineContext::cancel_timer(uint64_t id) {
  std::erase_if(timers_, [id](const TimerEntry& entry) { return entry.id == id; });
}

std::optional<TimerClock::time_point> EngineContext::next_timer_deadline() const {
  std::optional<TimerClock::time_point> next;
  for (const TimerEntry& entry : timers_) {
    if (!next || entry.deadline < *next) next = entry.deadline;
  }
  return next;
}

// Due wakers are moved out before any is called, because a waker may add or cancel timers and so
// change the list being walked. A deadline equal to `now` counts as due.
std::size_t EngineContext::fire_due_timers(TimerClock::time_point now) {
  std::vector<Waker> due;
  std::erase_if(timers_, [&](TimerEntry& entry) {
    if (entry.deadline > now) return false;
    due.push_back(std::move(entry.waker));
    return true;
  });
  for (Waker& waker : due) waker();
  return due.size();
}

void EngineContext::flush() {
  assert_engine_thread();
  const bool measure = timing_stats_ != nullptr;
  const auto start = measure ? PerfClock::now() : PerfClock::time_point{};
  // Each hook's effects run as soon as it returns; the rounds end when no
  // hook has work left (a bound keeps a page that never settles from
  // hanging the engine).
  constexpr int kMaxRounds = 64;
  // One hook with work pending makes all of them run again, since its effects may concern the
  // others. A hook without a `pending` function counts as settled.
  for (int round = 0; round < kMaxRounds && !flush_hooks_.empty(); ++round) {
    // Copied because running a hook may register or remove hooks.
    std::vector<FlushHook> hooks = flush_hooks_;
    for (FlushHook& hook : hooks) {
      contain_faults(hook.owner.id(), "layout hook", [&] { batch(hook.run); });
    }
    bool again = false;
    for (FlushHook& hook : flush_hooks_) again = again || (hook.pending && hook.pending());
    if (!again) break;
    // Only a warning: the batch built so far still goes out below.
    if (round + 1 == kMaxRounds) {
      write_fault_line("vyx: the page did not settle in " + std::to_string(kMaxRounds) + " layout rounds");
    }
  }
  // Checked after the hooks, whose effects may still change the bindings.
  if (key_bindings_->take_changed()) {
    pending_.push_back(op::SetShortcuts{
        std::make_shared<const std::vector<ShortcutSpec>>(key_bindings_->shortcuts())});
  }
  if (batch_animation_) {
    // The animation and its transition end with this batch.
    batch_animation_.reset();
    batch_animated_ = false;
    set_transition_time(0);
  }
  // A turn without operations commits nothing, and js_time_ keeps its sum, so that handler time is
  // charged to the next commit.
  if (pending_.empty()) return;
  OpBatch batch = std::move(pending_);
  // A moved-from vector has no guaranteed content, so it is emptied before reuse.
  pending_.clear();
  // Recorded before the push, so once the host sees the batch its commit has been counted. Reading
  // js_time_ also resets it for the next commit.
  if (measure) {
    timing_stats_->record_commit(batch.size(), std::exchange(js_time_, std::chrono::nanoseconds{0}),
                                 PerfClock::now() - start);
  }
  if (sink_) sink_->push_op_batch(std::move(batch));
}

void EngineContext::run_measured(const std::function<void()>& fn) {
  if (!timing_stats_) {
    fn();
    return;
  }
  const auto start = PerfClock::now();
  fn();
  js_time_ += PerfClock::now() - start;
}

// The body runs at least once, so operations left by a handler go out even when no task is ready.
void EngineContext::settle() {
  assert_engine_thread();
  do {
    run_measured([&] { executor_.run_ready(); });
    flush();
  } while (executor_.has_ready());
}

bool EngineContext::handle(MailboxItem& item, std::vector<IdleBarrier>& idle) {
  if (auto* wake = std::get_if<TaskWake>(&item)) {
    // The task itself runs in the next settle, so several wakes of one turn share a flush.
    executor_.wake(wake->task);
    return true;
  }
  if (auto* barrier = std::get_if<IdleBarrier>(&item)) {
    // Handled after everything queued with it: the loop settles first.
    idle.push_back(std::move(*barrier));
    return true;
  }
  return dispatch(std::get<EngineMessage>(item));
}

// A node has one handler per kind: registering again replaces the earlier one.
void EngineContext::on_event(uint32_t node, ViewEventKind kind, EventHandler handler) {
  assert_engine_thread();
  uint64_t key = handler_key(node, static_cast<uint32_t>(kind));
  // The handler runs under the scope that registered it.
  auto shared = std::make_shared<EventHandler>(
      [owner = Scope::current(), handler = std::move(handler)](const Value& value) {
        if (!owner.is_alive()) return;
        contain_faults(owner.id(), "handler", [&] { owner.run([&] { handler(value); }); });
      });
  handlers_[key] = shared;
  std::weak_ptr<EventHandler> weak = shared;
  on_cleanup([this, key, weak] {
    if (current_context != this) return;
    auto it = handlers_.find(key);
    // Erases only its own handler. If the pair was registered again in the meantime, the map holds
    // another pointer and the newer handler stays.
    if (it != handlers_.end() && it->second == weak.lock()) handlers_.erase(it);
  });
}

void EngineContext::on_message(MessageListener listener) {
  assert_engine_thread();
  uint64_t id = next_listener_++;
  listeners_.emplace_back(id, [owner = Scope::current(), listener = std::move(listener)](
                                  const EngineMessage& message) {
    // dispatch_in_batch walks a copy of the list, so a listener whose scope was disposed earlier
    // in the same message can still be called and must return here.
    if (!owner.is_alive()) return;
    contain_faults(owner.id(), "message listener", [&] { owner.run([&] { listener(message); }); });
  });
  on_cleanup([this, id] {
    if (current_context != this) return;
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  });
}

void EngineContext::on_flush(std::function<void()> fn, std::function<bool()> pending) {
  assert_engine_thread();
  uint64_t id = next_listener_++;
  Scope owner = Scope::current();
  flush_hooks_.push_back(FlushHook{id, owner, std::move(fn), std::move(pending)});
  on_cleanup([this, id] {
    if (current_context != this) return;
    std::erase_if(flush_hooks_, [id](const FlushHook& hook) { return hook.id == id; });
  });
}

void EngineContext::request_frame(std::function<void()> fn) {
  assert_engine_thread();
  frame_callbacks_.push_back(std::move(fn));
  // Requests made before the next frame share one tick; their callbacks just queue up.
  if (frame_requested_) return;
  frame_requested_ = true;
  if (sink_) sink_->request_surface_tick();
}

bool EngineContext::dispatch(const EngineMessage& message) {
  assert_engine_thread();
  if (message.get<msg::Stop>()) return false;
  // Set before the message is measured, so its own handling already counts towards the new record.
  if (const auto* timing = message.get<msg::FrameTiming>()) timing_stats_ = timing->stats;
  run_measured([&] { dispatch_in_batch(message); });
  return true;
}

void EngineContext::dispatch_in_batch(const EngineMessage& message) {
  batch([&] {
    if (const auto* event = message.get<msg::ViewEvent>()) {
      // There is no return here: a handler registered on node 1 for this kind is still looked up
      // and called below.
      if (event->node == 1 && event->kind == static_cast<uint32_t>(ViewEventKind::KeyCommand)) {
        if (auto id = event->value.as_number()) {
          contain_faults(root_.id(), "key binding", [&] { key_bindings_->fire(static_cast<uint32_t>(*id)); });
        }
      }
      auto it = handlers_.find(handler_key(event->node, event->kind));
      if (it == handlers_.end()) return;
      // Hold the handler: it may remove itself while it runs.
      std::shared_ptr<EventHandler> handler = it->second;
      (*handler)(event->value);
      return;
    }
    if (const auto* size = message.get<msg::RootSize>()) {
      display_.update([&](DisplayInfo& info) {
        info.root_width = size->width;
        info.root_height = size->height;
      });
    } else if (const auto* metrics = message.get<msg::DisplayMetrics>()) {
      display_.set(metrics->info);
    } else if (message.get<msg::Frame>()) {
      // The flag and the list are reset before the callbacks run, so a callback that asks for
      // another frame requests a new tick and waits for it instead of running in this one.
      frame_requested_ = false;
      std::vector<std::function<void()>> callbacks = std::move(frame_callbacks_);
      frame_callbacks_.clear();
      for (auto& fn : callbacks) contain_faults(root_.id(), "frame callback", fn);
    }
    std::vector<std::pair<uint64_t, MessageListener>> listeners = listeners_;
    for (auto& [id, listener] : listeners) listener(message);
  });
}

EngineHandle::EngineHandle(EngineHandle&& other) noexcept
    : thread_(other.thread_),
      joinable_(std::exchange(other.joinable_, false)),
      mailbox_(std::move(other.mailbox_)) {}

EngineHandle& EngineHandle::operator=(EngineHandle&& other) noexcept {
  if (this != &other) {
    // The thread owned so far is stopped and joined first; overwriting thread_ would leave it
    // running without an owner.
    stop();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
    mailbox_ = std::move(other.mailbox_);
  }
  return *this;
}

EngineHandle::~EngineHandle() { stop(); }

// Clearing joinable_ first makes later calls, including the destructor's, return at once. After a
// join the context is gone and its clean-ups have run.
void EngineHandle::stop() {
  if (!joinable_) return;
  joinable_ = false;
  if (mailbox_) mailbox_->post(EngineMessage(msg::Stop{}));
  // A thread cannot join itself, so this case detaches and lets the queued stop end the loop.
  if (pthread_equal(thread_, pthread_self())) {
    // Dropped by the engine itself: it ends after this turn.
    pthread_detach(thread_);
    return;
  }
  pthread_join(thread_, nullptr);
}

Expected<EngineHandle, std::string> spawn_engine(EngineConfig config) {
  auto mailbox = std::make_shared<Mailbox>();
  // Posted before the thread exists, so nothing sent through the handle can get ahead of them.
  for (EngineMessage& message : config.initial_messages) mailbox->post(std::move(message));
  config.initial_messages.clear();
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(config), mailbox});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kEngineStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, engine_thread, start.get());
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno. The start data is still owned
  // here and is freed on return.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // The running thread owns the data now and may already have deleted it, so the pointer is given
  // up without being read.
  start.release();
  return EngineHandle(thread, mailbox);
}

}  // namespace vyx
