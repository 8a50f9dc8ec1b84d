/*
 * Queues the engine's op batches and applies them to a map of view nodes, then plays the user
 * against that tree. Pushing only stores a batch and wakes a waiter; the tree changes when the
 * test calls pump, directly or through one of the waiting methods. The mutex covers what both
 * threads touch: the batch queue, the host texts, the frame request and the callback count. The
 * nodes and counters of applied work have no lock and belong to the test's thread. Hit tests, taps
 * and back steps read the tree as last pumped, so a test pumps or settles before it looks, and
 * again after it sends something.
 */
#include "vyx/testing/headless_host.hpp"

#include <algorithm>

namespace vyx::testing {

namespace {
// Joins the lambdas given to it into one visitor, each contributing its call operator. An overload
// for an exact op type wins over a generic `auto&` one, so the generic lambda at the end of apply
// takes only the ops that have no lambda of their own.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

// The root exists before any batch, because the engine inserts into view 1 without creating it.
HeadlessHost::HeadlessHost() { nodes_[1] = TestNode{.id = 1}; }

void HeadlessHost::push_op_batch(OpBatch batch) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(batch));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  arrived_.notify_all();
}

void HeadlessHost::push_host_text(std::string_view bytes) { push_host_text_display(std::string(bytes)); }

void HeadlessHost::push_host_text_display(std::string text) {
  {
    std::lock_guard lock(mutex_);
    host_texts_.push_back(std::move(text));
  }
  // This wakes pump_until, but its wait looks only at the batch queue, so a host text alone does
  // not end the wait or make it test `done` again.
  arrived_.notify_all();
}

void HeadlessHost::request_surface_tick() {
  std::lock_guard lock(mutex_);
  // A flag, not a count: several requests before deliver_frame give one frame.
  frame_requested_ = true;
}

void HeadlessHost::notify_host_callback() {
  std::lock_guard lock(mutex_);
  ++host_callbacks_;
}

std::vector<std::string> HeadlessHost::host_texts() const {
  std::lock_guard lock(mutex_);
  return host_texts_;
}

int HeadlessHost::host_callbacks() const {
  std::lock_guard lock(mutex_);
  return host_callbacks_;
}

std::size_t HeadlessHost::pump() {
  std::deque<OpBatch> batches;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole queue at once so that ops are applied without the lock and the engine can go
    // on pushing. A batch that arrives meanwhile waits for the next pump.
    batches.swap(queue_);
  }
  for (OpBatch& batch : batches) {
    for (HostOp& op : batch) {
      uint8_t kind = host_op_kind(op);
      // Recorded before the filter, so applied_kinds also lists the layout-only ops that never
      // reach the tree.
      applied_kinds_.push_back(kind);
      if (!layout_tree_only(kind)) apply(op);
    }
    ++batches_applied_;
  }
  return batches.size();
}

bool HeadlessHost::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Fixed once, before the loop: a steady stream of batches cannot stretch the wait past the
  // timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
      // pump locks the same mutex, which is not recursive, so holding it here would deadlock. The
      // last pump and check pick up a batch that came in just as the time ran out.
      lock.unlock();
      pump();
      return done();
    }
  }
}

bool HeadlessHost::wait_for_batch(std::chrono::milliseconds timeout) {
  // Read before the first pump, so a batch already queued counts as the new one and the call
  // returns without waiting.
  std::size_t before = batches_applied_;
  return pump_until([&] { return batches_applied_ > before; }, timeout);
}

bool HeadlessHost::send_event(uint32_t node_id, ViewEventKind kind, Value value) const {
  const TestNode* n = node(node_id);
  if (!n || !n->events.has(kind)) return false;
  return send(msg::ViewEvent{node_id, static_cast<uint32_t>(kind), std::move(value)});
}

namespace {

bool rect_holds_point(const Rect& r, float x, float y) {
  // The left and top edges belong to the rectangle, the right and bottom ones do not. With x 0 and
  // width 10, 0 is inside and 10 is not, so views side by side never both claim their shared edge,
  // and an empty rectangle holds nothing.
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

// Kinds whose content never shows outside their frame.
bool clips_content(ViewKind kind) {
  return kind == ViewKind::Image || kind == ViewKind::ScrollContainer || kind == ViewKind::TextInput ||
         kind == ViewKind::NavigationContainer;
}

bool mask_takes_presses(const EventMask& mask) {
  return mask.has(ViewEventKind::Press) || mask.has(ViewEventKind::LongPress) ||
         mask.has(ViewEventKind::PressIn) || mask.has(ViewEventKind::PressOut);
}

}  // namespace

bool HeadlessHost::shown(const TestNode& n) const {
  if (n.kind != ViewKind::NavigationScreen) return true;
  const TestNode* parent = node(n.parent);
  if (!parent || parent->kind != ViewKind::NavigationContainer) return true;
  // Looks only at this screen, not at its ancestors. The searches start at the root and stop at
  // the first view not shown, which keeps out everything below it.
  return top_screen(*parent) == n.id;
}

uint32_t HeadlessHost::top_screen(const TestNode& container) const {
  for (auto it = container.children.rbegin(); it != container.children.rend(); ++it) {
    const TestNode* child = node(*it);
    if (child && child->kind == ViewKind::NavigationScreen && !child->popped) return *it;
  }
  return 0;
}

// The real host's hit test: hidden views and pointer-events none are
// skipped, clipping kinds search their children only inside their frame,
// other views also through their descendant bounds, and box-only and
// box-none keep the children or the view itself out.
uint32_t HeadlessHost::hit_below(uint32_t id, float x, float y) const {
  const TestNode* n = node(id);
  if (!n || !shown(*n)) return 0;
  const PointerEvents mode = n->props ? n->props->pointer_events : PointerEvents::Auto;
  if ((n->style && n->style->hidden) || mode == PointerEvents::None) return 0;
  const bool root = id == 1;
  // SetFrame never reaches the root, so its own frame says nothing about its size; a huge box
  // stands in for it. Points are in the view's own coordinates, which is why each box starts at 0,
  // 0.
  const Rect box = root ? Rect{0, 0, 1e9f, 1e9f} : Rect{0, 0, n->frame.width, n->frame.height};
  const EdgeInsets slop = n->props ? n->props->hit_slop : EdgeInsets{};
  const bool inside = rect_holds_point(box, x, y);
  // A box 40 wide with a slop of 5 left and 10 right takes x from -5 up to, but not including, 50.
  // The slop widens only the view's own target: a clipping view still needs the point inside its
  // frame to search its children.
  const bool in_slop = rect_holds_point(Rect{-slop.left, -slop.top, box.width + slop.left + slop.right,
                                     box.height + slop.top + slop.bottom},
                                x, y);
  const bool clip = clips_content(n->kind) || (n->style && n->style->clip);
  bool descend = clip ? inside : true;
  if (!root && (n->kind == ViewKind::Plain || n->kind == ViewKind::Text) && !clip && !in_slop) {
    descend = n->descendant_bounds && rect_holds_point(*n->descendant_bounds, x, y);
    if (!descend) return 0;
  }
  if (descend && mode != PointerEvents::BoxOnly) {
    // Later children are drawn over earlier ones.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      const TestNode* child = node(*it);
      if (!child) continue;
      // Moves the point into the child's coordinates: x 30 here is x 10 in a child whose frame
      // starts at 20.
      if (uint32_t hit = hit_below(*it, x - child->frame.x, y - child->frame.y)) return hit;
    }
  }
  // Reached when no child was hit. Answering 0 lets the caller go on to the siblings drawn behind
  // this view.
  return mode != PointerEvents::BoxNone && in_slop ? id : 0;
}

uint32_t HeadlessHost::hit_test(float x, float y) const {
  uint32_t hit = hit_below(1, x, y);
  return hit == 1 ? 0 : hit;
}

uint32_t HeadlessHost::press_target(float x, float y) const {
  // Uses hit_below and not hit_test, because the root itself may listen for presses and hit_test
  // would turn it into 0.
  uint32_t hit = hit_below(1, x, y);
  if (hit == 0) return 0;
  // The native text widget of a field takes its own presses.
  if (const TestNode* n = node(hit); n && n->kind == ViewKind::TextInput && n->input_frame) {
    Rect at = root_rect(hit);
    if (rect_holds_point(*n->input_frame, x - at.x, y - at.y)) return 0;
  }
  bool first = true;
  for (uint32_t at = hit; at != 0; first = false) {
    const TestNode* n = node(at);
    if (!n) return 0;
    const TriState setting = n->style ? n->style->press : TriState::Unset;
    // `first` is true only for the view that was hit, so press_admits can judge that view's
    // setting apart from those of its ancestors.
    if (mask_takes_presses(n->events) && press_admits(setting, first)) return at;
    at = n->parent;
  }
  return 0;
}

bool HeadlessHost::press_at(float x, float y) const {
  uint32_t target = press_target(x, y);
  if (target == 0) return false;
  // A tap: in, out, then the press, each as the target listens for it.
  send_event(target, ViewEventKind::PressIn);
  send_event(target, ViewEventKind::PressOut);
  return send_event(target, ViewEventKind::Press);
}

uint32_t HeadlessHost::innermost_back_container(uint32_t id) const {
  const TestNode* n = node(id);
  if (!n || !shown(*n) || (n->style && n->style->hidden)) return 0;
  for (uint32_t child : n->children) {
    // Children are asked before the view itself, so a nested container with a screen to spare goes
    // back before the one around it.
    if (uint32_t found = innermost_back_container(child)) return found;
  }
  if (n->kind != ViewKind::NavigationContainer) return 0;
  int screens = 0;
  for (uint32_t child : n->children) {
    const TestNode* c = node(child);
    if (c && c->kind == ViewKind::NavigationScreen && !c->popped) ++screens;
  }
  return screens > 1 ? id : 0;
}

bool HeadlessHost::navigate_back() {
  uint32_t container = innermost_back_container(1);
  if (container == 0) return false;
  uint32_t top = top_screen(nodes_[container]);
  // Marked at once, whether or not the screen listens for Dismiss, so top_screen and the hit test
  // already see the screen beneath. With two screens the first step succeeds and a second finds
  // only one left and answers false.
  nodes_[top].popped = true;
  send_event(top, ViewEventKind::Dismiss);
  return true;
}

Rect HeadlessHost::root_rect(uint32_t id) const {
  const TestNode* n = node(id);
  if (!n || id == 1) return {};
  Rect r = n->frame;
  for (const TestNode* at = node(n->parent); at && at->id != 1; at = node(at->parent)) {
    r.x += at->frame.x;
    r.y += at->frame.y;
  }
  return r;
}

bool HeadlessHost::type_text(uint32_t id, std::string text) {
  TestNode* n = mounted(id);
  if (!n || n->kind != ViewKind::TextInput) return false;
  n->input_value = text;
  // Raised before the message is built, so the event carries the new count, the one
  // SetTextInputValue revisions are compared with.
  ++n->input_count;
  // The host reports every change, whatever the mask says.
  return send(msg::ViewEvent{id, static_cast<uint32_t>(ViewEventKind::ChangeText),
                             text_change_value(TextChange{std::move(text), n->input_count})});
}

bool HeadlessHost::set_interaction(uint32_t id, uint32_t bit, bool on) {
  TestNode* n = mounted(id);
  if (!n) return false;
  uint8_t flags = n->style ? n->style->style_flags : 0;
  if (bit == kInteractionPressed && !(flags & kStyleFlagPressed)) return false;
  if (bit == kInteractionHovered && !(flags & kStyleFlagHovered)) return false;
  // The message carries the whole new state, not just the changed bit. Setting a bit already set,
  // or clearing one already clear, sends nothing.
  uint32_t next = on ? (n->interaction | bit) : (n->interaction & ~bit);
  if (next == n->interaction) return false;
  n->interaction = next;
  return send(msg::InteractionState{id, next});
}

bool HeadlessHost::settle(std::chrono::milliseconds timeout) {
  // Shared with the barrier callback, which may still run after a timeout, when this call has
  // returned and its locals are gone.
  auto state = std::make_shared<std::pair<std::mutex, bool>>();
  auto reached = std::make_shared<std::condition_variable>();
  bool posted = sender_.barrier([state, reached] {
    {
      std::lock_guard lock(state->first);
      state->second = true;
    }
    reached->notify_all();
  });
  if (!posted) return false;
  std::unique_lock lock(state->first);
  bool ok = reached->wait_for(lock, timeout, [&] { return state->second; });
  lock.unlock();
  pump();
  return ok;
}

bool HeadlessHost::press_shortcut(uint32_t id) const {
  return send(msg::ViewEvent{1, static_cast<uint32_t>(ViewEventKind::KeyCommand),
                             Value(static_cast<double>(id))});
}

bool HeadlessHost::deliver_frame() {
  {
    std::lock_guard lock(mutex_);
    if (!frame_requested_) return false;
    // Cleared before the send, so a request the engine makes while handling this frame counts for
    // the next one.
    frame_requested_ = false;
  }
  return send(msg::Frame{});
}

const TestNode* HeadlessHost::node(uint32_t id) const {
  // A lookup with `[]` would create a node for an unknown id. The map keeps its nodes in place, so
  // the pointer stays valid while others are added, until this id is erased.
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

TestNode* HeadlessHost::mounted(uint32_t id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::string HeadlessHost::text_of(uint32_t id) const {
  const TestNode* n = node(id);
  return n && n->text ? n->text->text : std::string();
}

const TestNode* HeadlessHost::find_text(std::string_view text) const { return find_text_below(1, text); }

const TestNode* HeadlessHost::find_text_below(uint32_t id, std::string_view text) const {
  const TestNode* n = node(id);
  if (!n) return nullptr;
  if (n->text && n->text->text == text) return n;
  for (uint32_t child : n->children) {
    if (const TestNode* found = find_text_below(child, text)) return found;
  }
  return nullptr;
}

void HeadlessHost::detach(uint32_t child) {
  TestNode* c = mounted(child);
  if (!c || c->parent == 0) return;
  if (TestNode* p = mounted(c->parent)) std::erase(p->children, child);
  c->parent = 0;
}

// Mirrors the tree edits of the real applier: a miss does nothing.
void HeadlessHost::apply(HostOp& op) {
  std::visit(
      Overloaded{
          [&](op::CreateView& o) {
            // A new registration under a used id leaves the old view where it is.
            // A new view has the default style until told otherwise.
            static const auto kDefaultStyle = std::make_shared<const Style>();
            nodes_[o.id] = TestNode{.id = o.id, .kind = o.kind, .style = kDefaultStyle};
          },
          [&](op::InsertChild& o) {
            TestNode* parent = mounted(o.parent);
            TestNode* child = mounted(o.child);
            if (!parent || !child || o.parent == o.child) return;
            // Must come before the position is looked up: erasing from the same child list would
            // invalidate the iterator. Moving 4 before 2 in 2, 3, 4 first leaves 2, 3 and then
            // gives 4, 2, 3.
            detach(o.child);
            if (child->kind == ViewKind::NavigationLayer) {
              // Navigation opens a layer over everything: last child of the root.
              nodes_[1].children.push_back(o.child);
              child->parent = 1;
              return;
            }
            auto& kids = parent->children;
            auto at = o.has_before ? std::find(kids.begin(), kids.end(), o.before) : kids.end();
            kids.insert(at, o.child);
            child->parent = o.parent;
          },
          [&](op::RemoveChild& o) { detach(o.id); },
          [&](op::DeleteView& o) {
            if (!mounted(o.id)) return;
            detach(o.id);
            // The children are cut loose, not deleted: they stay registered and can be inserted
            // elsewhere or deleted by ops of their own.
            for (uint32_t kid : nodes_[o.id].children) {
              if (TestNode* k = mounted(kid)) k->parent = 0;
            }
            nodes_.erase(o.id);
          },
          [&](op::SetFrame& o) {
            if (o.id == 1) return;
            TestNode* n = mounted(o.id);
            if (!n) return;
            // A layer takes only its size from the engine.
            if (n->kind == ViewKind::NavigationLayer) {
              n->frame.width = o.width;
              n->frame.height = o.height;
            } else {
              n->frame = Rect{o.x, o.y, o.width, o.height};
            }
          },
          [&](op::SetStyle& o) {
            if (TestNode* n = mounted(o.id)) n->style = o.style;
          },
          [&](op::SetViewProps& o) {
            if (TestNode* n = mounted(o.id)) n->props = o.props;
          },
          [&](op::SetText& o) {
            if (TestNode* n = mounted(o.id)) {
              n->text = o.content;
              n->text_layout = o.layout;
              n->text_origin = o.origin;
            }
          },
          [&](op::SetDescendantBounds& o) {
            if (TestNode* n = mounted(o.id)) n->descendant_bounds = o.bounds;
          },
          [&](op::SetImage& o) {
            if (TestNode* n = mounted(o.id)) n->image = o.source;
          },
          [&](op::SetTextInputProps& o) {
            if (TestNode* n = mounted(o.id)) n->input_props = o.props;
          },
          [&](op::SetTextInputLayout& o) {
            if (TestNode* n = mounted(o.id)) n->input_frame = Rect{o.values[0], o.values[1], o.values[2], o.values[3]};
          },
          [&](op::SetEventMask& o) {
            if (TestNode* n = mounted(o.id)) n->events = o.mask;
          },
          [&](op::SetInteractionFlags& o) {
            if (TestNode* n = mounted(o.id)) {
              n->interaction_flags = o.flags;
              // Drops state bits the new flags no longer cover, without telling the engine; the
              // focused bit is kept whatever the flags say.
              n->interaction &= static_cast<uint32_t>(o.flags) | kInteractionFocused;
            }
          },
          [&](op::SetTextInputValue& o) {
            // A value older than the user's latest change is dropped.
            TestNode* n = mounted(o.id);
            // After two user changes the count is 2: a value with revision 1 is ignored, one with
            // revision 2 replaces the text.
            if (n && o.revision >= n->input_count) n->input_value = o.text;
          },
          [&](op::SetShortcuts& o) { shortcuts_ = o.shortcuts; },
          [&](op::Command& o) {
            if (TestNode* n = mounted(o.id)) n->commands.push_back(o.command);
          },
          [](auto&) {},
      },
      op);
}

}  // namespace vyx::testing
