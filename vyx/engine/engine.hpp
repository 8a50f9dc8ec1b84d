#pragma once
// The engine: one thread per surface that owns the reactive runtime, the
// task executor and the component tree, reads the host's messages and hands
// one op batch per update to the host sink.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vyx/engine/assets.hpp"
#include "vyx/engine/engine_values.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/engine/mailbox.hpp"
#include "vyx/engine/task.hpp"
#include "vyx/engine/one_shot_timer.hpp"
#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/layout_animation.hpp"
#include "vyx/protocol/display_info.hpp"
#include "vyx/protocol/host_sink.hpp"
#include "vyx/protocol/text_service.hpp"
#include "vyx/reactive/scope.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

class EngineContext;

inline constexpr const char* kEngineThreadName = "vyx-engine";
inline constexpr std::size_t kEngineStackSize = 8 * 1024 * 1024;

struct EngineConfig {
  // Builds the component tree; runs on the engine thread inside the root scope.
  std::function<void(EngineContext&)> root;
  // Builds the text services on the engine thread before anything else.
  std::function<std::unique_ptr<TextService>()> make_text_service;
  std::shared_ptr<HostSink> sink;
  // How "asset:/" references are loaded; may be absent.
  std::shared_ptr<const AssetLoader> asset_loader;
  DisplayInfo display;
  // Where the engine keeps the application's data; none when no home is known.
  std::optional<std::string> data_dir;
  std::vector<ComponentLibrary> component_libraries = default_component_libraries();
  // Carried for the application; the engine start does not interpret them.
  EngineValues values;
  // Queued before the thread starts, so they are handled first.
  std::vector<EngineMessage> initial_messages;
  // Where the engine counts its commits for the host's frame timing, from
  // the first render on; the host can also hand it over later (message 22).
  std::shared_ptr<FrameTimingStats> frame_timing;
};

using EventHandler = std::function<void(const Value&)>;
using MessageListener = std::function<void(const EngineMessage&)>;

// The engine's services for code running on its thread.
class EngineContext {
 public:
  EngineContext(std::shared_ptr<Mailbox> mailbox, std::shared_ptr<HostSink> sink,
                std::unique_ptr<TextService> text, const DisplayInfo& display,
                std::shared_ptr<const AssetLoader> assets = nullptr);
  ~EngineContext();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  // The context of the engine running on the calling thread, if any.
  static EngineContext* current();

  // Adds an operation to the batch of this update.
  void emit(HostOp op);
  // How many operations were emitted so far.
  uint64_t ops_emitted() const { return ops_emitted_; }
  // Hands the pending batch (and a changed shortcut list) to the host now.
  void flush();

  // Handles a view event of a node; removed with the current reactive owner.
  void on_event(uint32_t node, ViewEventKind kind, EventHandler handler);
  // Sees every host message other than view events and the stop message.
  void on_message(MessageListener listener);
  // Runs `fn` at every flush before the batch goes out (layout passes);
  // removed with the current reactive owner. The hooks run again, in
  // rounds, while any `pending` answers true (the effects of a round may
  // mount views that need another layout).
  void on_flush(std::function<void()> fn, std::function<bool()> pending = {});
  // Runs `fn` at the next frame the host reports (requests one if needed).
  void request_frame(std::function<void()> fn);

  // The batch of this update carries `config`: the views it creates, moves
  // and removes animate, and until it goes out the thread's transition time
  // is the animation's length. Code inside a scope whose transition hook
  // holds sees no transition, and its operations carry no animation.
  void animate_batch(const LayoutAnimationConfig& config);

  // One-shot timers (see one_shot_timer.hpp): `waker` is called once the
  // deadline has passed, by the engine loop or `fire_due_timers`.
  uint64_t add_timer(TimerClock::time_point deadline, Waker waker);
  void cancel_timer(uint64_t id);
  std::optional<TimerClock::time_point> next_timer_deadline() const;
  // Calls the wakers of the timers due at `now`; answers how many.
  std::size_t fire_due_timers(TimerClock::time_point now = TimerClock::now());

  const std::shared_ptr<KeyBindingList>& key_bindings() const { return key_bindings_; }
  TextService* text_service() const { return text_.get(); }
  const AssetLoader* asset_loader() const { return assets_.get(); }
  HostSink& sink() const { return *sink_; }
  EngineSender sender() const { return EngineSender(mailbox_); }
  Executor& executor() { return executor_; }
  // The display facts last reported by the host (root size included).
  Signal<DisplayInfo> display() const { return display_; }
  Scope root_scope() const { return root_; }
  // Counts every later commit into `stats` (none: stops counting).
  void set_frame_timing(std::shared_ptr<FrameTimingStats> stats) { timing_stats_ = std::move(stats); }
  // Runs `fn`, counting its time towards the next commit's handler time
  // while commits are counted.
  void run_measured(const std::function<void()>& fn);

  // Handles one message; answers false for the stop message.
  bool dispatch(const EngineMessage& message);
  // Handles one mailbox item (a message, a task wake or an idle barrier);
  // answers false for the stop message. Barriers wait in `idle` until the
  // caller has run the ready tasks and flushed.
  bool handle(MailboxItem& item, std::vector<IdleBarrier>& idle);
  // Runs ready tasks and flushes until neither has more to do.
  void settle();

  // Aborts with a message unless called on the engine's thread.
  void assert_engine_thread() const;
  void set_root_scope(Scope scope) { root_ = scope; }

 private:
  void dispatch_in_batch(const EngineMessage& message);

  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<HostSink> sink_;
  std::unique_ptr<TextService> text_;
  std::shared_ptr<const AssetLoader> assets_;
  Executor executor_;
  // Operations a long update sends ahead of its last part.
  static constexpr std::size_t kPartialBatchOps = 2048;
  OpBatch pending_;
  uint64_t ops_emitted_ = 0;
  // The layout animation of the batch being built, and whether the
  // operations emitted last are under it (a held scope's are not).
  std::optional<LayoutAnimationConfig> batch_animation_;
  bool batch_animated_ = false;
  struct TimerEntry {
    uint64_t id;
    TimerClock::time_point deadline;
    Waker waker;
  };
  std::vector<TimerEntry> timers_;
  uint64_t next_timer_ = 1;
  std::shared_ptr<KeyBindingList> key_bindings_;
  std::unordered_map<uint64_t, std::shared_ptr<EventHandler>> handlers_;
  std::vector<std::pair<uint64_t, MessageListener>> listeners_;
  uint64_t next_listener_ = 1;
  struct FlushHook {
    uint64_t id;
    Scope owner;
    std::function<void()> run;
    std::function<bool()> pending;
  };
  std::vector<FlushHook> flush_hooks_;
  std::thread::id thread_;
  std::vector<std::function<void()>> frame_callbacks_;
  bool frame_requested_ = false;
  // Set once the host measures its frames: each commit is counted there,
  // with the time spent in handlers and tasks since the last commit (js)
  // and in the layout hooks and batching of the commit itself (core).
  std::shared_ptr<FrameTimingStats> timing_stats_;
  std::chrono::nanoseconds js_time_{0};
  Signal<DisplayInfo> display_;
  Scope root_;
};

// Owns a running engine thread. Stopping (or dropping) it sends the stop
// message and waits until the thread has ended.
class EngineHandle {
 public:
  EngineHandle(EngineHandle&& other) noexcept;
  EngineHandle& operator=(EngineHandle&& other) noexcept;
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;
  ~EngineHandle();

  void stop();
  bool running() const { return joinable_; }
  EngineSender sender() const { return EngineSender(mailbox_); }

 private:
  friend Expected<EngineHandle, std::string> spawn_engine(EngineConfig config);
  EngineHandle(pthread_t thread, std::shared_ptr<Mailbox> mailbox)
      : thread_(thread), joinable_(true), mailbox_(std::move(mailbox)) {}

  pthread_t thread_{};
  bool joinable_ = false;
  std::shared_ptr<Mailbox> mailbox_;
};

// Starts the "vyx-engine" thread (8 MiB stack); the error is the system's text.
Expected<EngineHandle, std::string> spawn_engine(EngineConfig config);

}  // namespace vyx
