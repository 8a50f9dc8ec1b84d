// What element references and the tree's watchers ask of the mounted views:
// commands, measurements, rectangles, paths, ancestry, scroll state and
// subtree changes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vyx/reconciler/mounted.hpp"

namespace vyx {

// A command for node 0 or for a view no longer mounted is dropped silently, so callers need not
// check first.
void Reconciler::command(uint32_t node, HostCommand command) {
  ctx_.assert_engine_thread();
  if (node == 0 || !views_.contains(node)) return;
  ctx_.emit(op::Command{std::move(command), node});
}

// Only queues the request, so done is not called before this returns. The slot is kept rather than
// a node id.
void Reconciler::measure(std::shared_ptr<RefSlot> slot, std::function<void(std::optional<Rect>)> done) {
  ctx_.assert_engine_thread();
  measures_.emplace_back(std::move(slot), std::move(done));
}

// Adds up the frames of the ancestors and takes off their scroll offsets. A view at y 300 in a
// scroll view at y 50 scrolled by 120 gives 300 + 50 - 120 = 230. The node's own scroll offset is
// left out.
std::optional<Rect> Reconciler::rect_of(uint32_t node) const {
  ctx_.assert_engine_thread();
  auto it = views_.find(node);
  if (it == views_.end()) return std::nullopt;
  Rect r = it->second->layout.frame;
  // A layer's coordinates are the root's.
  if (it->second->kind == ElementKind::Layer) return r;
  for (Mounted* at = it->second->parent; at; at = at->parent) {
    if (at->id == 0 || at->id == 1) continue;
    r.x += at->layout.frame.x;
    r.y += at->layout.frame.y;
    if (auto s = scroll_offsets_.find(at->id); s != scroll_offsets_.end()) {
      r.x -= s->second.offset_x;
      r.y -= s->second.offset_y;
    }
    // Stops only after the layer's own frame and offset are counted: its frame is already in root
    // coordinates, so going higher would add too much.
    if (at->kind == ElementKind::Layer) break;
  }
  return r;
}

// Child indices from the top down: the second child of the top view's first child gives {0, 1}. A
// view without a parent gives an empty path, an unmounted one nullopt.
std::optional<std::vector<uint32_t>> Reconciler::path_of(uint32_t node) const {
  ctx_.assert_engine_thread();
  auto it = views_.find(node);
  if (it == views_.end()) return std::nullopt;
  std::vector<uint32_t> path;
  for (Mounted* at = it->second; at->parent; at = at->parent) {
    const auto& siblings = at->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].get() == at) {
        path.push_back(static_cast<uint32_t>(i));
        break;
      }
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// A view counts as below itself, and every mounted view as below 1, without a walk.
bool Reconciler::is_below(uint32_t node, uint32_t ancestor) const {
  if (ancestor == 1) return views_.contains(node);
  auto it = views_.find(node);
  if (it == views_.end()) return false;
  for (Mounted* at = it->second; at; at = at->parent) {
    if (at->id == ancestor) return true;
  }
  return false;
}

// The front of the chain is the nearest candidate so far. With the chain {7, 4, 1}, a node under 4
// but not under 7 drops 7 and leaves 4. Unmounted nodes are skipped; if none is mounted the answer
// is 1.
uint32_t Reconciler::common_ancestor(const std::vector<uint32_t>& nodes) const {
  std::vector<uint32_t> chain;  // ancestors of the first mounted node, itself first
  for (uint32_t n : nodes) {
    auto it = views_.find(n);
    if (it == views_.end()) continue;
    if (chain.empty()) {
      for (Mounted* at = it->second; at; at = at->parent) {
        if (at->id != 0) chain.push_back(at->id);
      }
      continue;
    }
    while (!chain.empty() && !is_below(n, chain.front())) chain.erase(chain.begin());
  }
  return chain.empty() ? 1 : chain.front();
}

void Reconciler::on_subtree_change(std::function<void(uint32_t)> fn) {
  ctx_.assert_engine_thread();
  uint64_t id = next_listener_++;
  subtree_listeners_.emplace_back(id, std::move(fn));
  on_cleanup([this, id, alive = scope_] {
    // The cleanup may run after the reconciler's scope has ended, and then this must not be
    // touched.
    if (!alive.is_alive()) return;
    std::erase_if(subtree_listeners_, [id](const auto& e) { return e.first == id; });
  });
}

std::optional<Reconciler::ScrollState> Reconciler::scroll_state(uint32_t node) const {
  ctx_.assert_engine_thread();
  auto it = scroll_offsets_.find(node);
  if (it == scroll_offsets_.end()) return std::nullopt;
  return it->second;
}

namespace {

// References are engine-thread objects like the views they reach.
void assert_ref_thread(const RefSlot& slot) {
  if (slot.reconciler) return;  // the reconciler checks its own thread
  if (!EngineContext::current()) {
    std::fprintf(stderr, "vyx: an element reference was used off the engine thread\n");
    std::abort();
  }
}

}  // namespace

void ElementRef::focus() const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::Focus{});
}

void ElementRef::accessibility_focus() const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::AccessibilityFocus{});
}

void ElementRef::blur() const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::Blur{});
}

void ElementRef::scroll_to(float x, float y, bool animated) const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::ScrollTo{x, y, animated});
}

void ElementRef::measure(std::function<void(std::optional<Rect>)> done) const {
  assert_ref_thread(*slot_);
  // A reference attached to no view still queues with the current reconciler; without one, done
  // gets nullopt before this returns.
  Reconciler* r = slot_->reconciler ? slot_->reconciler : Reconciler::current();
  if (!r) {
    done(std::nullopt);
    return;
  }
  r->measure(slot_, std::move(done));
}

Receiver<std::optional<Rect>> ElementRef::measure_async() const {
  // Room for the single result lets the callback send it before anyone receives, even during the
  // measure call itself.
  auto [tx, rx] = bounded_channel<std::optional<Rect>>(1);
  measure([tx](std::optional<Rect> rect) { tx.try_send(rect); });
  return rx;
}

}  // namespace vyx
