#include "vyx/testing/headless_host.hpp"

#include <algorithm>

namespace vyx::testing {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

HeadlessHost::HeadlessHost() { nodes_[1] = TestNode{.id = 1}; }

void HeadlessHost::push_op_batch(OpBatch batch) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(batch));
  }
  arrived_.notify_all();
}

void HeadlessHost::push_host_text(std::string_view bytes) { push_host_text_display(std::string(bytes)); }

void HeadlessHost::push_host_text_display(std::string text) {
  {
    std::lock_guard lock(mutex_);
    host_texts_.push_back(std::move(text));
  }
  arrived_.notify_all();
}

void HeadlessHost::request_surface_tick() {
  std::lock_guard lock(mutex_);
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
    batches.swap(queue_);
  }
  for (OpBatch& batch : batches) {
    for (HostOp& op : batch) {
      uint8_t kind = host_op_kind(op);
      applied_kinds_.push_back(kind);
      if (!layout_tree_only(kind)) apply(op);
    }
    ++batches_applied_;
  }
  return batches.size();
}

bool HeadlessHost::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
      lock.unlock();
      pump();
      return done();
    }
  }
}

bool HeadlessHost::wait_for_batch(std::chrono::milliseconds timeout) {
  std::size_t before = batches_applied_;
  return pump_until([&] { return batches_applied_ > before; }, timeout);
}

bool HeadlessHost::send_event(uint32_t node_id, ViewEventKind kind, Value value) const {
  const TestNode* n = node(node_id);
  if (!n || !n->events.has(kind)) return false;
  return send(msg::ViewEvent{node_id, static_cast<uint32_t>(kind), std::move(value)});
}

uint32_t HeadlessHost::hit_below(uint32_t id, float x, float y) const {
  const TestNode* n = node(id);
  if (!n) return 0;
  Rect f = id == 1 ? Rect{0, 0, 1e9f, 1e9f} : n->frame;
  float lx = x - f.x;
  float ly = y - f.y;
  bool inside = lx >= 0 && ly >= 0 && lx < f.width && ly < f.height;
  bool in_bounds = inside;
  if (n->descendant_bounds) {
    const Rect& d = *n->descendant_bounds;
    in_bounds = in_bounds || (lx >= d.x && ly >= d.y && lx < d.x + d.width && ly < d.y + d.height);
  }
  if (!in_bounds) return 0;
  // Later children are drawn over earlier ones.
  for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
    if (uint32_t hit = hit_below(*it, lx, ly)) return hit;
  }
  return inside ? id : 0;
}

uint32_t HeadlessHost::hit_test(float x, float y) const {
  uint32_t hit = hit_below(1, x, y);
  return hit == 1 ? 0 : hit;
}

bool HeadlessHost::press_at(float x, float y) const {
  for (uint32_t at = hit_test(x, y); at != 0 && at != 1;) {
    const TestNode* n = node(at);
    if (!n) return false;
    if (n->events.has(ViewEventKind::Press)) return press(at);
    at = n->parent;
  }
  return false;
}

bool HeadlessHost::type_text(uint32_t id, std::string text) {
  TestNode* n = mounted(id);
  if (!n || n->kind != ViewKind::TextInput) return false;
  n->input_value = text;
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
  uint32_t next = on ? (n->interaction | bit) : (n->interaction & ~bit);
  if (next == n->interaction) return false;
  n->interaction = next;
  return send(msg::InteractionState{id, next});
}

bool HeadlessHost::settle(std::chrono::milliseconds timeout) {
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
    frame_requested_ = false;
  }
  return send(msg::Frame{});
}

const TestNode* HeadlessHost::node(uint32_t id) const {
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
            nodes_[o.id] = TestNode{.id = o.id, .kind = o.kind};
          },
          [&](op::InsertChild& o) {
            TestNode* parent = mounted(o.parent);
            TestNode* child = mounted(o.child);
            if (!parent || !child || o.parent == o.child) return;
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
          [&](op::SetEventMask& o) {
            if (TestNode* n = mounted(o.id)) n->events = o.mask;
          },
          [&](op::SetInteractionFlags& o) {
            if (TestNode* n = mounted(o.id)) {
              n->interaction_flags = o.flags;
              n->interaction &= static_cast<uint32_t>(o.flags) | kInteractionFocused;
            }
          },
          [&](op::SetTextInputValue& o) {
            // A value older than the user's latest change is dropped.
            TestNode* n = mounted(o.id);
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
