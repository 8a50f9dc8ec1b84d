/*
 * Keeps the reactive nodes of one thread and carries changes through them. A write enters at
 * notify_changed, which marks the observers; marked effects wait in a queue that flush drains.
 * update_if_necessary then refreshes memo sources before deciding whether run_node has to run at
 * all. A running node is both observer and owner, so what it reads becomes a source and what it
 * creates is disposed before its next run. Page callbacks may dispose nodes, even the running one,
 * so ids are checked again after callbacks return.
 */
#include "vyx/reactive/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vyx/reactive/fault.hpp"

namespace vyx {

using detail::Mark;
using detail::Node;
using detail::NodeKind;

namespace {

// Starts at 1 because a NodeId with runtime 0 means no node; atomic because each thread creates
// its own runtime.
std::atomic<uint32_t> next_serial{1};

[[noreturn]] void runtime_broken(const char* what) {
  std::fprintf(stderr, "vyx: %s\n", what);
  std::abort();
}

void erase_id(std::vector<NodeId>& list, NodeId id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

// Restores the observer and owner of the runtime when a run ends.
class Frame {
 public:
  // The old observer and owner are saved before the body replaces them, so nested runs unwind in
  // order, also when an exception passes through.
  Frame(Runtime& rt, NodeId observer, NodeId owner)
      : rt_(rt), observer_(rt.observer()), owner_(rt.owner()) {
    rt.set_observer(observer);
    rt.set_owner(owner);
  }
  ~Frame() {
    rt_.set_observer(observer_);
    rt_.set_owner(owner_);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  Runtime& rt_;
  NodeId observer_;
  NodeId owner_;
};

}  // namespace

Runtime::Runtime() : serial_(next_serial.fetch_add(1)) {}

Runtime::~Runtime() {
  // Dispose what is still alive so clean-ups run while the runtime exists.
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    Node& n = nodes_[i];
    if (n.alive && !n.owner.valid()) dispose(NodeId{i, n.generation, serial_});
  }
}

Runtime& Runtime::current() {
  thread_local Runtime runtime;
  return runtime;
}

NodeId Runtime::create_node(NodeKind kind, std::unique_ptr<detail::ValueBox> value,
                            std::function<bool(detail::ValueBox*)> compute) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& n = nodes_[index];
  n.alive = true;
  n.queued = false;
  n.kind = kind;
  // A memo starts Dirty so that its first refresh computes it; an effect stays Clean until
  // start_effect marks it.
  n.mark = kind == NodeKind::Memo ? Mark::Dirty : Mark::Clean;
  n.value = std::move(value);
  if (compute) n.compute = std::make_shared<std::function<bool(detail::ValueBox*)>>(std::move(compute));
  n.owner = owner_;
  n.depth = owner_.valid() && alive(owner_) ? nodes_[owner_.index].depth + 1 : 0;
  NodeId id{index, n.generation, serial_};
  if (owner_.valid() && alive(owner_)) node(owner_).owned.push_back(id);
  return id;
}

// Disposal raises the slot's generation, so a handle of generation 1 stays dead after the slot is
// reused at generation 2. The serial rejects handles of another thread's runtime.
bool Runtime::alive(NodeId id) const {
  return id.runtime == serial_ && id.index < nodes_.size() && nodes_[id.index].alive &&
         nodes_[id.index].generation == id.generation;
}

Node& Runtime::node(NodeId id) {
  if (id.runtime != serial_ && id.valid()) runtime_broken("a reactive handle was used on another thread");
  if (!alive(id)) runtime_broken("a reactive handle was used after it was disposed");
  return nodes_[id.index];
}

void Runtime::track(NodeId id) {
  if (!observer_.valid() || !alive(observer_)) return;
  Node& obs = nodes_[observer_.index];
  if (std::find(obs.sources.begin(), obs.sources.end(), id) != obs.sources.end()) return;
  obs.sources.push_back(id);
  const auto& before = obs.previous_sources;
  // A source read in the last run still lists this observer, so adding it again would create a
  // duplicate link; run_node later removes the links that were not renewed.
  if (std::find(before.begin(), before.end(), id) == before.end()) nodes_[id.index].observers.push_back(observer_);
}

void Runtime::refresh(NodeId id) {
  if (node(id).kind == NodeKind::Memo) update_if_necessary(id);
}

void Runtime::notify_changed(NodeId id) {
  std::vector<NodeId> observers = node(id).observers;
  for (NodeId obs : observers) mark(obs, Mark::Dirty);
  if (batch_depth_ == 0) flush();
}

void Runtime::mark(NodeId id, Mark m) {
  if (!alive(id)) return;
  Node& n = nodes_[id.index];
  // Marks only rise here, from Clean to Check to Dirty, which also stops repeated walks where
  // paths meet.
  if (n.mark >= m) return;
  bool was_clean = n.mark == Mark::Clean;
  n.mark = m;
  if (n.kind == NodeKind::Effect && !n.queued) {
    n.queued = true;
    queue_.push(Queued{n.depth, queue_seq_++, id});
  }
  // Only leaving Clean spreads further: on a step from Check to Dirty the dependants have already
  // been told.
  if (was_clean && n.kind == NodeKind::Memo) {
    std::vector<NodeId> observers = n.observers;
    for (NodeId obs : observers) mark(obs, Mark::Check);
  }
}

void Runtime::update_if_necessary(NodeId id) {
  if (!alive(id)) return;
  if (nodes_[id.index].mark == Mark::Check) {
    std::vector<NodeId> sources = nodes_[id.index].sources;
    for (NodeId src : sources) {
      if (alive(src) && nodes_[src.index].kind == NodeKind::Memo) update_if_necessary(src);
      // A memo that changed has marked this node Dirty through run_node. The remaining sources can
      // wait, as the re-run refreshes those it still reads.
      if (!alive(id) || nodes_[id.index].mark == Mark::Dirty) break;
    }
  }
  if (!alive(id)) return;
  if (nodes_[id.index].mark == Mark::Dirty) run_node(id);
  // A node in Check whose memos all kept their values becomes Clean here without running.
  if (alive(id)) nodes_[id.index].mark = Mark::Clean;
}

void Runtime::run_node(NodeId id) {
  reset_children(id);
  if (!alive(id)) return;
  {
    Node& n = nodes_[id.index];
    n.previous_sources = std::move(n.sources);
    n.sources.clear();
  }
  // This copy keeps the function alive if it disposes its own node, since dispose drops the node's
  // pointer.
  std::shared_ptr<std::function<bool(detail::ValueBox*)>> compute = nodes_[id.index].compute;
  bool changed = false;
  {
    Frame frame(*this, id, id);
    // A throwing memo keeps its last value; a throwing effect waits for its
    // sources to change again.
    bool is_effect = nodes_[id.index].kind == NodeKind::Effect;
    contain_faults(id, is_effect ? "effect" : "memo", [&] { changed = (*compute)(nodes_[id.index].value.get()); });
  }
  if (!alive(id)) return;
  // Sources not read this time no longer notify the node.
  std::vector<NodeId> before = std::move(nodes_[id.index].previous_sources);
  nodes_[id.index].previous_sources.clear();
  for (NodeId src : before) {
    const auto& now = nodes_[id.index].sources;
    if (std::find(now.begin(), now.end(), src) == now.end() && alive(src)) erase_id(nodes_[src.index].observers, id);
  }
  // The mark stays Dirty during the run, so a node that writes one of its own sources is not
  // queued again by that write.
  nodes_[id.index].mark = Mark::Clean;
  if (changed && nodes_[id.index].kind == NodeKind::Memo) {
    std::vector<NodeId> observers = nodes_[id.index].observers;
    for (NodeId obs : observers) mark(obs, Mark::Dirty);
  }
}

void Runtime::reset_children(NodeId id) {
  // Moved out first, so a clean-up that disposes this node finds an empty list and nothing runs
  // twice.
  std::vector<std::function<void()>> cleanups = std::move(nodes_[id.index].cleanups);
  nodes_[id.index].cleanups.clear();
  {
    // With no observer or owner, reads in a clean-up link nothing and nodes it creates are not
    // attached to the node being reset.
    Frame frame(*this, NodeId{}, NodeId{});
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) contain_faults(id, "clean-up", *it);
  }
  if (!alive(id)) return;
  std::vector<NodeId> owned = std::move(nodes_[id.index].owned);
  nodes_[id.index].owned.clear();
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) dispose(*it);
  // Contexts go last, so a fault in a clean-up above can still find its component name here.
  if (alive(id)) nodes_[id.index].contexts.clear();
}

void Runtime::unlink_sources(NodeId id) {
  std::vector<NodeId> sources = std::move(nodes_[id.index].sources);
  nodes_[id.index].sources.clear();
  // A node disposed in the middle of its run still has links from the previous run that it has not
  // read again.
  for (NodeId src : nodes_[id.index].previous_sources) {
    if (std::find(sources.begin(), sources.end(), src) == sources.end()) sources.push_back(src);
  }
  nodes_[id.index].previous_sources.clear();
  for (NodeId src : sources) {
    if (alive(src)) erase_id(nodes_[src.index].observers, id);
  }
}

void Runtime::dispose(NodeId id) {
  if (!alive(id)) return;
  reset_children(id);
  if (!alive(id)) return;
  unlink_sources(id);
  Node& n = nodes_[id.index];
  for (NodeId obs : n.observers) {
    if (alive(obs)) erase_id(nodes_[obs.index].sources, id);
  }
  if (n.owner.valid() && alive(n.owner)) erase_id(nodes_[n.owner.index].owned, id);
  n.alive = false;
  n.queued = false;
  n.observers.clear();
  n.value.reset();
  n.compute.reset();
  n.owner = NodeId{};
  ++n.generation;
  free_.push_back(id.index);
}

void Runtime::start_effect(NodeId id) {
  // The first run bypasses the queue, so it happens at once even inside a batch.
  node(id).mark = Mark::Dirty;
  update_if_necessary(id);
}

void Runtime::end_batch() {
  if (--batch_depth_ == 0) flush();
}

void Runtime::flush() {
  // A write made by a running effect ends up here; the outer loop picks up whatever it queued.
  if (flushing_) return;
  flushing_ = true;
  while (!queue_.empty()) {
    NodeId id = queue_.top().id;
    queue_.pop();
    // Shallow effects run first, and a parent's re-run disposes its children, so a queued child
    // may be dead by its turn.
    if (!alive(id)) continue;
    // Cleared before the run, so a later write can queue the effect again.
    nodes_[id.index].queued = false;
    update_if_necessary(id);
  }
  flushing_ = false;
}

void Runtime::add_cleanup(std::function<void()> fn) {
  // Without an owner nothing would ever run the clean-up.
  if (!owner_.valid() || !alive(owner_)) return;
  nodes_[owner_.index].cleanups.push_back(std::move(fn));
}

void Runtime::provide(std::type_index type, std::shared_ptr<void> value) {
  if (!owner_.valid() || !alive(owner_)) runtime_broken("a context was provided outside any scope");
  nodes_[owner_.index].contexts[type] = std::move(value);
}

std::shared_ptr<void> Runtime::lookup(std::type_index type) const { return lookup_from(owner_, type); }

std::shared_ptr<void> Runtime::lookup_from(NodeId at, std::type_index type) const {
  while (at.valid() && alive(at)) {
    const Node& n = nodes_[at.index];
    auto it = n.contexts.find(type);
    // The nearest owner wins, so an inner scope can shadow an outer context of the same type.
    if (it != n.contexts.end()) return it->second;
    at = n.owner;
  }
  return nullptr;
}

}  // namespace vyx
