// The reconciler's life: mounting the root, unmounting it, and the rounds
// of layout, texts and callbacks before each flush.
#include "vyx/reconciler/reconciler.hpp"

#include "vyx/reactive/fault.hpp"
#include "vyx/reconciler/mounted.hpp"

namespace vyx {

namespace {

thread_local Reconciler* current_reconciler = nullptr;

}  // namespace

Reconciler* Reconciler::current() { return current_reconciler; }

Reconciler::Reconciler(EngineContext& ctx, Element root) : ctx_(ctx) {
  ctx.assert_engine_thread();
  previous_current_ = current_reconciler;
  current_reconciler = this;
  scope_ = create_scope();
  root_ = std::make_unique<Mounted>();
  root_->id = 1;
  root_->fresh = true;
  scope_.run([&] {
    root_->scope = create_scope();
    dark_ = create_memo([&ctx] { return ctx.display().with([](const DisplayInfo& d) { return d.dark; }); });
    auto size = create_memo([&ctx] {
      return ctx.display().with([](const DisplayInfo& d) { return std::pair(d.root_width, d.root_height); });
    });
    create_effect([this, size] {
      size.get();
      layout_dirty_ = true;
    });
    create_effect([this, first = true]() mutable {
      dark_.get();
      if (first) {
        first = false;
        return;
      }
      untrack([&] {
        for (auto& [id, m] : views_) restyle(*m);
      });
    });
    ctx.on_message([this](const EngineMessage& message) { take_message(message); });
    ctx.on_flush([this] { before_flush(); },
                 [this] { return layout_dirty_ || !measures_.empty() || !changed_parents_.empty() || !text_pending_.empty(); });
  });
  untrack([&] {
    root_->children.push_back(mount(root, root_.get()));
    sync_host_children(*root_);
  });
  root_->fresh = false;
}

Reconciler::~Reconciler() {
  if (root_ && scope_.is_alive()) {
    // Cleanups may set state (a hint takes its bubble back): what that wakes
    // runs once the tree is gone, never into a render of a half-unmounted one.
    untrack([&] {
      batch([&] {
        for (auto& child : root_->children) unmount(*child, true);
      });
    });
    root_->children.clear();
  }
  scope_.dispose();
  if (current_reconciler == this) current_reconciler = previous_current_;
}

// The host's word on a view: its interaction state, or a scroll offset.
void Reconciler::take_message(const EngineMessage& message) {
  if (const auto* state = message.get<msg::InteractionState>()) {
    auto it = views_.find(state->node);
    if (it == views_.end()) return;
    Mounted& m = *it->second;
    // As the host does: pressed and hovered count only for a view that
    // styles them; focus always counts.
    uint32_t allowed = m.tracked | kInteractionFocused;
    uint32_t next = (m.interaction & ~allowed) | (state->state & allowed);
    if (next == m.interaction) return;
    m.interaction = next;
    restyle(m);
  } else if (const auto* offset = message.get<msg::ScrollOffset>()) {
    auto it = views_.find(offset->node);
    if (it == views_.end() || it->second->kind != ElementKind::Scroll) return;
    ScrollState& s = scroll_offsets_[offset->node];
    s.offset_x = offset->x;
    s.offset_y = offset->y;
    mark_changed(*it->second);
  }
}

void Reconciler::before_flush() {
  untrack([&] {
    // A page that measures itself on every render would never settle.
    constexpr int kMaxRounds = 64;
    for (int round = 0; round < kMaxRounds; ++round) {
      if (layout_dirty_) layout_now();
      // Texts whose change needed no new layout go out with the layout they have.
      std::vector<uint32_t> texts = std::move(text_pending_);
      text_pending_.clear();
      for (uint32_t id : texts) {
        auto it = views_.find(id);
        if (it != views_.end() && it->second->text_pending) send_text(*it->second);
      }
      if (changed_parents_.empty() && measures_.empty()) break;
      // What these callbacks change is rendered before the next round.
      batch([&] {
        std::vector<uint32_t> changed = std::move(changed_parents_);
        changed_parents_.clear();
        auto listeners = subtree_listeners_;
        for (uint32_t parent : changed) {
          for (auto& [id, fn] : listeners) contain_faults(scope_.id(), "subtree listener", [&] { fn(parent); });
        }
        auto pending = std::move(measures_);
        measures_.clear();
        for (auto& [slot, done] : pending) {
          std::optional<Rect> rect = slot->node ? rect_of(slot->node) : std::nullopt;
          contain_faults(scope_.id(), "measure callback", [&] { done(rect); });
        }
      });
    }
  });
}

Reconciler& mount_root(EngineContext& ctx, Element root) {
  auto owned = std::make_shared<std::unique_ptr<Reconciler>>(std::make_unique<Reconciler>(ctx, std::move(root)));
  on_cleanup([owned] { owned->reset(); });
  return **owned;
}

}  // namespace vyx
