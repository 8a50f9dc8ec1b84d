#pragma once
// The reactive runtime of one thread: signals, memos, effects and scopes live
// in an arena of nodes addressed by (index, generation), so handles are small
// copyable values and a handle whose node was disposed can be recognised.
//
// Propagation is push-pull: a write marks direct observers dirty and their
// dependants "check"; effects are queued and, when run, first bring their
// memo sources up to date, so a memo that recomputes to an equal value does
// not re-run the effects behind it.

#include <cstdint>
#include <deque>
#include <queue>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vyx {

struct NodeId {
  uint32_t index = 0;
  uint32_t generation = 0;
  uint32_t runtime = 0;  // serial of the owning runtime; 0 means no node

  bool valid() const { return runtime != 0; }
  friend bool operator==(const NodeId&, const NodeId&) = default;
};

namespace detail {

struct ValueBox {
  virtual ~ValueBox() = default;
};

enum class NodeKind : uint8_t { Signal, Memo, Effect, Scope };
enum class Mark : uint8_t { Clean = 0, Check = 1, Dirty = 2 };

struct Node {
  uint32_t generation = 1;
  bool alive = false;
  bool queued = false;
  NodeKind kind = NodeKind::Scope;
  Mark mark = Mark::Clean;
  std::unique_ptr<ValueBox> value;
  // Memo: recomputes `value` and answers whether it changed. Effect: runs.
  std::shared_ptr<std::function<bool(ValueBox*)>> compute;
  std::vector<NodeId> sources;
  // While the node runs: what it read the last time. A source read again
  // keeps its link, so re-running costs nothing for sources with many readers.
  std::vector<NodeId> previous_sources;
  std::vector<NodeId> observers;
  NodeId owner;
  uint32_t depth = 0;  // owners above it; a parent's effects run before its children's
  std::vector<NodeId> owned;
  std::vector<std::function<void()>> cleanups;
  std::unordered_map<std::type_index, std::shared_ptr<void>> contexts;
};

}  // namespace detail

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime of the calling thread, created on first use.
  static Runtime& current();

  NodeId create_node(detail::NodeKind kind, std::unique_ptr<detail::ValueBox> value,
                     std::function<bool(detail::ValueBox*)> compute);
  bool alive(NodeId id) const;
  // The node of a live handle; a dead or foreign handle is a broken invariant.
  detail::Node& node(NodeId id);

  // Records that the running observer read `id`.
  void track(NodeId id);
  // Brings a memo up to date (no-op for other kinds).
  void refresh(NodeId id);
  // A signal's value changed: mark and, outside a batch, run the effects.
  void notify_changed(NodeId id);
  void dispose(NodeId id);
  // Runs the first run of a new effect.
  void start_effect(NodeId id);

  NodeId observer() const { return observer_; }
  NodeId owner() const { return owner_; }
  void set_observer(NodeId id) { observer_ = id; }
  void set_owner(NodeId id) { owner_ = id; }

  void begin_batch() { ++batch_depth_; }
  void end_batch();

  void add_cleanup(std::function<void()> fn);
  void provide(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> lookup(std::type_index type) const;
  // The nearest context of that type from `at` up its owners.
  std::shared_ptr<void> lookup_from(NodeId at, std::type_index type) const;

 private:
  void mark(NodeId id, detail::Mark mark);
  void update_if_necessary(NodeId id);
  void run_node(NodeId id);
  void reset_children(NodeId id);
  void unlink_sources(NodeId id);
  void flush();

  uint32_t serial_;
  std::deque<detail::Node> nodes_;
  std::vector<uint32_t> free_;
  // Queued effects, shallowest first, then in queueing order.
  struct Queued {
    uint32_t depth;
    uint64_t seq;
    NodeId id;
    bool operator>(const Queued& o) const { return depth != o.depth ? depth > o.depth : seq > o.seq; }
  };
  std::priority_queue<Queued, std::vector<Queued>, std::greater<Queued>> queue_;
  uint64_t queue_seq_ = 0;
  NodeId observer_;
  NodeId owner_;
  int batch_depth_ = 0;
  bool flushing_ = false;
};

}  // namespace vyx
