// Mounting elements as views and keeping their children in step with later
// renders: keyed matching that keeps and moves views instead of making them
// again, unmounting, and the fewest host moves to put a view's children in
// their new order.
#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

#include "vyx/reactive/fault.hpp"
#include "vyx/reconciler/mounted.hpp"

namespace vyx {

namespace {

ViewKind view_kind_of(ElementKind kind) {
  switch (kind) {
    case ElementKind::Text: return ViewKind::Text;
    case ElementKind::Image:
    case ElementKind::Svg: return ViewKind::Image;
    case ElementKind::TextInput: return ViewKind::TextInput;
    case ElementKind::Scroll: return ViewKind::ScrollContainer;
    case ElementKind::Layer: return ViewKind::NavigationLayer;
    case ElementKind::NavContainer: return ViewKind::NavigationContainer;
    case ElementKind::NavScreen: return ViewKind::NavigationScreen;
    default: return ViewKind::Plain;
  }
}

// A component stays mounted (with its state) only for the same type.
bool same_component(const Element& a, const Element& b) {
  const auto& x = a.data().extra().component;
  const auto& y = b.data().extra().component;
  return x && y && x->same_kind(*y);
}

std::string key_of(const Element& e, std::size_t index) {
  if (e.data().key) return "k" + *e.data().key;
  return "#" + std::to_string(index);
}

// key_of(e, index) == stored, without building the key.
bool key_matches(const std::string& stored, const Element& e, std::size_t index) {
  if (stored.empty()) return false;
  if (e.data().key) {
    const std::string& key = *e.data().key;
    return stored[0] == 'k' && stored.size() == key.size() + 1 && stored.compare(1, key.size(), key) == 0;
  }
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  std::string_view number(digits, static_cast<std::size_t>(end - digits));
  return stored[0] == '#' && std::string_view(stored).substr(1) == number;
}

// Positions (into `seq`) of a longest strictly increasing subsequence,
// ignoring negative entries: the children that can stay where they are.
std::vector<bool> stable_positions(const std::vector<int>& seq) {
  std::vector<int> tails;  // index into seq
  std::vector<int> prev(seq.size(), -1);
  for (int i = 0; i < static_cast<int>(seq.size()); ++i) {
    if (seq[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                               [&](int idx, int value) { return seq[idx] < value; });
    if (it != tails.begin()) prev[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> keep(seq.size(), false);
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = prev[i]) keep[i] = true;
  return keep;
}

}  // namespace

Scope& Reconciler::scope_of(Mounted& m) {
  // Made on first need, under the nearest mounted element that has one: a
  // plain box without handlers or reactive values needs none. Unmounting
  // disposes each element's own scope, so none outlives its element.
  if (!m.scope.is_alive()) {
    Mounted* owner = m.parent;
    while (owner && !owner->scope.is_alive()) owner = owner->parent;
    (owner ? owner->scope : root_->scope).run([&] { m.scope = create_scope(); });
  }
  return m.scope;
}

Reconciler::Mounted& Reconciler::host_of(Mounted& m) {
  Mounted* at = m.parent;
  while (at && at->id == 0) at = at->parent;
  return at ? *at : *root_;
}

void Reconciler::flatten(Mounted& m, std::vector<Mounted*>& out) {
  for (auto& child : m.children) {
    if (child->id != 0) {
      out.push_back(child.get());
    } else {
      flatten(*child, out);
    }
  }
}

// A component sets itself up once, in its own scope, and renders its one
// child again whenever what its render reads changes.
void Reconciler::mount_component(Mounted& m, const Element& element) {
  Mounted* self = &m;
  m.component = std::make_unique<Mounted::ComponentPart>();
  Mounted::ComponentPart& c = *m.component;
  c.spec = element.data().extra().component;
  scope_of(m).run([&] {
    if (!c.spec) {
      c.render = [] { return empty(); };
    } else {
      provide_context(ComponentName{c.spec->type()});
      bool ok = contain_faults(m.scope.id(), "setup", [&] { c.render = untrack([&] { return c.spec->mount(c.feed); }); });
      if (!ok || !c.render) c.render = [] { return empty(); };
    }
    create_effect([this, self] {
      Element next = self->component->render();
      untrack([&] {
        reconcile_children(*self, {next});
        self->fresh = false;
      });
    });
  });
}

std::unique_ptr<Reconciler::Mounted> Reconciler::mount(const Element& element, Mounted* parent) {
  auto owned = std::make_unique<Mounted>();
  Mounted& m = *owned;
  m.kind = element.kind();
  m.element = element;
  m.parent = parent;
  m.fresh = true;
  if (m.kind == ElementKind::Component) {
    mount_component(m, element);
    return owned;
  }
  if (m.kind == ElementKind::Empty) {
    m.fresh = false;
    return owned;
  }

  m.id = next_id();
  views_[m.id] = &m;
  if (m.kind == ElementKind::TextInput) m.input = std::make_unique<Mounted::InputPart>();
  if (m.kind == ElementKind::Image || m.kind == ElementKind::Svg) m.media = std::make_unique<Mounted::ImagePart>();
  if (m.kind == ElementKind::Layer) layers_.push_back(&m);
  ctx_.emit(op::CreateView{m.id, view_kind_of(m.kind)});
  Mounted& host = host_of(m);
  if (host.fresh) {
    // The parent is new as well: children are appended in order.
    ctx_.emit(op::InsertChild{0, 0, host.id, m.id});
    host.sent_children.push_back(m.id);
  }
  apply_common(m, element, true);
  for (const Element& child : element.data().children) {
    m.children.push_back(mount(child, &m));
    m.children.back()->key = key_of(child, m.children.size() - 1);
  }
  sync_host_children(m);
  m.fresh = false;
  layout_dirty_ = true;
  return owned;
}

void Reconciler::patch(Mounted& m, const Element& element) {
  if (m.kind == ElementKind::Empty || m.element.same(element)) return;
  if (m.kind == ElementKind::Component) {
    // The mounted component takes the new inputs; its render re-runs when
    // they differ.
    m.element = element;
    const auto& spec = element.data().extra().component;
    if (spec && spec != m.component->spec) {
      m.component->spec = spec;
      if (m.component->feed) m.scope.run([&] { m.component->feed(*spec); });
    }
    return;
  }
  apply_common(m, element, false);
  reconcile_children(m, element.data().children);
}

bool Reconciler::compatible(const Mounted& m, const Element& e) const {
  if (m.kind != e.kind()) return false;
  return m.kind != ElementKind::Component || same_component(m.element, e);
}

void Reconciler::reconcile_children(Mounted& m, const std::vector<Element>& elements) {
  // Children mostly keep their places: the index of keys is built only
  // once one differs.
  std::unordered_map<std::string, std::size_t> old_index;
  bool indexed = false;
  std::vector<std::unique_ptr<Mounted>> next;
  next.reserve(elements.size());
  bool structure = elements.size() != m.children.size();
  std::size_t rerendered = 0;  // kept views given a new element
  const uint64_t changes_before = changes_seen();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    std::size_t found = m.children.size();
    if (i < m.children.size() && m.children[i] && key_matches(m.children[i]->key, e, i)) {
      found = i;
    } else {
      if (!indexed) {
        indexed = true;
        for (std::size_t k = 0; k < m.children.size(); ++k) {
          if (m.children[k]) old_index.emplace(m.children[k]->key, k);
        }
      }
      auto it = old_index.find(key_of(e, i));
      if (it != old_index.end()) found = it->second;
    }
    if (found < m.children.size() && m.children[found] && compatible(*m.children[found], e)) {
      std::unique_ptr<Mounted> kept = std::move(m.children[found]);
      if (found != i) structure = true;
      if (kept->id != 0 && !kept->element.same(e)) ++rerendered;
      patch(*kept, e);
      next.push_back(std::move(kept));
    } else {
      structure = true;
      next.push_back(mount(e, &m));
      next.back()->key = key_of(e, i);
    }
  }
  for (auto& old : m.children) {
    if (old) unmount(*old, true);
  }
  m.children = std::move(next);
  warn_if_every_row_rendered(rerendered, changes_seen() - changes_before);
  // A view still being mounted (or a component's first render) is put in
  // order by the mount that created it.
  Mounted& host = m.id != 0 ? m : host_of(m);
  if (structure && !host.fresh && !m.fresh) sync_host_children(host);
}

void Reconciler::unmount(Mounted& m, bool top) {
  if (top) {
    std::vector<Mounted*> tops;
    if (m.id != 0) {
      tops.push_back(&m);
    } else {
      flatten(m, tops);
    }
    Mounted& host = host_of(m);
    for (Mounted* t : tops) {
      auto& sent = host.sent_children;
      auto at = std::find(sent.begin(), sent.end(), t->id);
      if (at == sent.end()) continue;
      sent.erase(at);
      ctx_.emit(op::RemoveChild{t->id});
      mark_changed(host);
    }
  }
  for (auto& child : m.children) unmount(*child, false);
  m.scope.dispose();
  // A reference may outlive the reconciler: it keeps no pointer to it.
  for (auto& slot : m.refs) {
    if (slot->node == m.id) slot->detach();
  }
  if (m.id != 0) {
    ctx_.emit(op::DeleteView{m.id});
    views_.erase(m.id);
    scroll_offsets_.erase(m.id);
    if (m.kind == ElementKind::Layer) std::erase(layers_, &m);
  }
  layout_dirty_ = true;
}

void Reconciler::sync_host_children(Mounted& host) {
  std::vector<Mounted*> desired;
  flatten(host, desired);
  host.layout.children.clear();
  std::vector<uint32_t> ids;
  ids.reserve(desired.size());
  for (Mounted* d : desired) {
    // A layer covers the root: it is laid out on its own.
    if (d->kind != ElementKind::Layer) {
      host.layout.children.push_back(&d->layout);
      d->layout.parent = host.id == 1 ? nullptr : &host.layout;
    }
    ids.push_back(d->id);
  }
  relayout(host);
  if (ids == host.sent_children) return;
  std::unordered_map<uint32_t, int> old_pos;
  for (std::size_t i = 0; i < host.sent_children.size(); ++i) old_pos[host.sent_children[i]] = static_cast<int>(i);
  std::vector<int> seq(ids.size(), -1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = old_pos.find(ids[i]);
    if (it != old_pos.end()) seq[i] = it->second;
  }
  std::vector<bool> keep = stable_positions(seq);
  // Back to front, so each anchor is already where it belongs.
  for (std::size_t i = ids.size(); i-- > 0;) {
    if (keep[i]) continue;
    bool last = i + 1 == ids.size();
    ctx_.emit(op::InsertChild{static_cast<uint8_t>(last ? 0 : 1), last ? 0 : ids[i + 1], host.id, ids[i]});
  }
  host.sent_children = std::move(ids);
  mark_changed(host);
}

uint64_t Reconciler::changes_seen() const { return ctx_.ops_emitted() + relayouts_ + text_changes_; }

void Reconciler::warn_if_every_row_rendered([[maybe_unused]] std::size_t rerendered,
                                            [[maybe_unused]] uint64_t changes) {
#ifndef NDEBUG
  // A long list whose render builds every row again, for a change of a few:
  // the rule is that each row is a component reading its own entry, so a
  // change renders the rows it touches. Said once per mounted tree.
  constexpr std::size_t kLongList = 100;
  if (warned_every_row_ || rerendered < kLongList || changes * 10 >= rerendered) return;
  warned_every_row_ = true;
  write_fault_line("vyx: a list rendered all its " + std::to_string(rerendered) + " rows again for " +
                   std::to_string(changes) +
                   " changes; make each row a component that reads its own entry (see vyx/element/element.hpp)");
#endif
}

}  // namespace vyx
