/*
 * Keeps the keyboard focus of a page as a key in a signal, shared through a context that the root
 * provides. Focusable elements register themselves in a list, which order reports from the engine
 * sort into page order. Tab walks that list and sets the key; effects of each element react by
 * binding its activation keys, drawing its outline and moving the window's focus. A few globals
 * under locks, plus one atomic flag, link this to the surrounding window: a request to enter the
 * view wakes it, and a hook is called when Tab leaves it. The root must exist before elements are
 * made focusable, or they stay as they are.
 */
#include "src/app/key_focus/key_focus.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vyx/components/services.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/engine/key_chord.hpp"
#include "vyx/engine/task.hpp"

namespace corvanta::app::key_focus {
namespace {

// Marks an empty request slot, so a direction must not have this value.
constexpr uint8_t kNoRequest = 0xFF;
// Tab bindings fire even in a text field; activation keys never do.
constexpr uint8_t kTabTextInput = 1;
constexpr uint8_t kActivationTextInput = 2;

// Shared between the GTK main thread and the engine thread. Each mutex is
// taken alone, never together with the other.
std::mutex g_pending_mutex;
// One slot and not a queue: a second request made before the first is taken replaces it.
uint8_t g_pending = kNoRequest;
std::mutex g_wake_mutex;
std::optional<vyx::Sender<ViewWake>> g_view_wake;
// Mirrors has_items outside the signals, so that it can be read without a scope or a lock.
std::atomic<bool> g_items_present{false};
std::mutex g_hook_mutex;
// Held by shared pointer so that a caller can copy it under the lock and run it after the lock is
// released. The hook may then call back into this code without a deadlock.
std::shared_ptr<const std::function<void(uint8_t)>> g_exit_hook;

std::shared_ptr<const std::function<void(uint8_t)>> exit_hook() {
  std::lock_guard lock(g_hook_mutex);
  return g_exit_hook;
}

// Compares the texts, not the pointers. Each focusable element allocates its own key, so an
// element rebuilt under the same key sets an equal value and the signal does not count it as a
// change.
bool same_key(const FocusedKey& a, const FocusedKey& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return **a == **b;
}

bool key_is(const FocusedKey& focused, std::string_view key) { return focused && **focused == key; }

// The views need not end in a zero, hence the explicit lengths in the format.
[[noreturn]] void unbindable(std::string_view name, std::string_view why) {
  std::fprintf(stderr, "on_key: %.*s cannot be bound: %.*s\n", static_cast<int>(name.size()), name.data(),
               static_cast<int>(why.size()), why.data());
  std::abort();
}

vyx::KeyChord chord_of(std::string_view name) {
  auto chord = vyx::parse_key_chord(name);
  if (!chord) unbindable(name, chord.error());
  return *chord;
}

// The binding belongs to the effect that is running, which is how the effects below drop their old
// keys when they run again. Does nothing without a current engine.
void bind_key(std::string_view name, std::function<void()> handler, uint8_t text_input, uint8_t second_option) {
  vyx::EngineContext* engine = vyx::EngineContext::current();
  if (!engine) return;
  vyx::push_key_binding(engine->key_bindings(), chord_of(name), std::string(name), std::move(handler), text_input,
                        second_option);
}

// Removes by sequence number, because a key can belong to two entries at once, such as an old
// element and its replacement. Group markers carry no item and do not keep the root's item flag
// up. The signals may already be gone when a whole page is torn down, so each is tested before
// use.
void unregister_focus_item(vyx::Signal<std::vector<FocusEntry>> entries, vyx::Signal<bool> has_items,
                           uint64_t seq) {
  bool item_left = false;
  if (entries.is_alive()) {
    entries.update_untracked([&](std::vector<FocusEntry>& list) {
      std::erase_if(list, [seq](const FocusEntry& e) { return e.seq == seq; });
      item_left = std::any_of(list.begin(), list.end(), [](const FocusEntry& e) { return e.item.has_value(); });
    });
  }
  if (item_left) return;
  if (has_items.is_alive()) has_items.set(false);
  g_items_present.store(false, std::memory_order_relaxed);
}

// The positions refer to the list as it was handed out, and merged_order turns them into an order
// for the whole current list, whose length may differ by now. Entries are moved out one by one, so
// each index must occur exactly once.
void apply_order_report(const KeyFocusContext& context, const std::vector<std::size_t>& positions) {
  context.entries.update_untracked([&](std::vector<FocusEntry>& list) {
    std::vector<FocusEntry> sorted;
    sorted.reserve(list.size());
    for (std::size_t i : focus_order::merged_order(list.size(), positions)) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
  });
}

// The parameters are taken by value because the coroutine outlives the call that starts it.
vyx::Task scroll_focused_into_view(vyx::ElementRef target, vyx::ElementRef container,
                                   vyx::Signal<std::optional<ScrollGroupState>> group) {
  // Both measurements are requested before the first wait, so that they describe the same layout
  // as nearly as possible.
  vyx::Receiver<std::optional<vyx::Rect>> item_rect = target.measure_async();
  vyx::Receiver<std::optional<vyx::Rect>> container_rect = container.measure_async();
  std::optional<std::optional<vyx::Rect>> item = co_await item_rect.recv();
  std::optional<std::optional<vyx::Rect>> box = co_await container_rect.recv();
  // The outer optional is empty when the channel gave no answer, the inner one when there is no
  // rectangle. The page may also have gone away during the waits, so the group is looked at again
  // here.
  if (!item || !*item || !box || !*box || !group.is_alive()) co_return;
  std::optional<ScrollGroupState> state = group.get_untracked();
  if (!state) co_return;
  // The visible height is 0 until the first scroll report arrives; the measured height of the
  // container stands in until then.
  float viewport = state->visible_height > 0 ? state->visible_height : (*box)->height;
  std::optional<float> y =
      focus_order::scroll_target(state->offset, viewport, (*item)->y - (*box)->y, (*item)->height);
  if (y) container.scroll_to(0, *y, true);
}

// Binds Tab and Shift+Tab while the root has items.
void key_focus_navigation(const KeyFocusContext& context, vyx::Scope root) {
  vyx::create_effect([context, root] {
    // This tracked read runs the effect again when the first item arrives or the last one leaves.
    // With no items, Tab stays unbound here and is free for others.
    if (!context.has_items.get()) return;
    for (uint8_t direction : {focus_order::kForward, focus_order::kBackward}) {
      bind_key(direction == focus_order::kForward ? "tab" : "shift+tab",
           [context, root, direction] { root.run_action([&] { key_focus_order(context, direction); }); },
           kTabTextInput, 1);
    }
  });
}

// Binds the element's activation keys exactly while it is focused, keeps
// nothing captured and no modal layer hides it.
void activation_bindings(const KeyFocusContext& context, std::shared_ptr<const std::string> key,
                         std::shared_ptr<const std::function<bool()>> captures_keys, bool modal,
                         std::vector<std::string> keys, std::function<void()> action, vyx::Scope scope) {
  // All three conditions are read from signals, so a change in any of them rebinds or releases the
  // keys. A captures predicate has to read a signal as well, or the keys would not come back when
  // it turns false.
  vyx::create_effect([=] {
    if (!key_is(context.focused.get(), *key)) return;
    if ((*captures_keys)()) return;
    // While a modal item exists, the other items lose their activation keys even if one of them
    // still has the focus.
    if (context.modal_count.get() > 0 && !modal) return;
    for (const std::string& name : keys) {
      bind_key(name, [scope, action] { scope.run_action(action); }, kActivationTextInput, 0);
    }
  });
}

// Waits for a measurement as a sign that the element has been laid out. The focus may have moved
// on meanwhile, so it is tested again before the view takes it.
vyx::Task focus_once_mounted(KeyFocusContext context, std::shared_ptr<const std::string> key, vyx::ElementRef ref) {
  vyx::Receiver<std::optional<vyx::Rect>> laid_out = ref.measure_async();
  std::optional<std::optional<vyx::Rect>> rect = co_await laid_out.recv();
  if (!rect || !*rect || !context.focused.is_alive()) co_return;
  if (is_focused_item(context, *key) && ref.mounted()) ref.accessibility_focus();
}

// The focused element's view holds the window's keyboard focus, so that a
// screen reader follows the outline; an element built anew under the focused
// key takes it once mounted. When no element is focused any more, the view
// gives the focus up; a move to another element takes it over instead (a
// Blur then would also end the focus of a text field that takes it).
void window_focus_follows(const KeyFocusContext& context, std::shared_ptr<const std::string> key,
                          vyx::ElementRef ref) {
  // Remembers whether this element had the focus on the last run. The effect runs for every focus
  // change on the page, and elements that are not concerned stop at the comparison.
  auto held = std::make_shared<bool>(false);
  vyx::create_effect([context, key, ref, held] {
    const FocusedKey now = context.focused.get();
    const bool focused = key_is(now, *key);
    if (focused == *held) return;
    *held = focused;
    if (!focused) {
      if (!now) ref.blur();
    } else if (ref.mounted()) {
      ref.accessibility_focus();
    } else if (vyx::Executor::current()) {
      // A view that is not mounted yet cannot take the focus, so a task does it later; without an
      // executor on this thread that step is skipped.
      vyx::spawn_local(focus_once_mounted(context, key, ref));
    }
  });
}

// Return presses whatever Space presses, as on GTK's own buttons.
std::vector<std::string> with_return_key(std::vector<std::string> keys) {
  // So {"space"} becomes {"space", "enter"}, while a list that already has both, or has no Space,
  // stays as it is.
  const bool space = std::find(keys.begin(), keys.end(), "space") != keys.end();
  const bool enter = std::find(keys.begin(), keys.end(), "enter") != keys.end();
  if (space && !enter) keys.emplace_back("enter");
  return keys;
}

// Runs `extra` after the element's own handler of that kind, if it has one.
void chain_handler(vyx::Element& element, vyx::ViewEventKind kind, std::function<void()> extra) {
  // The earlier handler is copied into the new one, since the new one may run long after this
  // call. If there are several of this kind, the last one is kept.
  vyx::EventHandler previous;
  for (const auto& [which, handler] : element.data().handlers) {
    if (which == kind) previous = handler;
  }
  element.on(kind, [previous, extra](const vyx::Value& value) {
    if (previous) previous(value);
    extra();
  });
}

}  // namespace

KeyFocusContext key_focus_root(vyx::Sender<ViewWake> view_wake) {
  {
    // Declared before the lock so that it is destroyed after it: the previous sender is then
    // released with the mutex free.
    std::optional<vyx::Sender<ViewWake>> released;
    std::lock_guard lock(g_wake_mutex);
    released = std::exchange(g_view_wake, std::move(view_wake));
  }
  KeyFocusContext context{
      .entries = vyx::create_signal(std::vector<FocusEntry>{}),
      .order_flag = vyx::create_signal(std::optional<vyx::Signal<bool>>{}),
      .next_seq = vyx::create_signal(uint64_t{0}),
      .has_items = vyx::create_signal(false, vyx::by_value<bool>()),
      .focused = vyx::create_signal(FocusedKey{}, vyx::Equality<FocusedKey>(same_key)),
      .scroll_group = vyx::create_signal(std::optional<ScrollGroupState>{}),
      .modal_count = vyx::create_signal(std::size_t{0}, vyx::by_value<std::size_t>()),
  };
  // Kept because the callbacks below run later, outside any scope of their own, and need the
  // root's scope to act in.
  vyx::Scope root = vyx::Scope::current();
  // The first callback lists the elements in their present order; the second receives positions in
  // that list and sorts the entries by them. Registration raises the returned flag to ask for a
  // new report.
  vyx::Signal<bool> flag = vyx::register_element_order(
      [entries = context.entries] {
        std::vector<vyx::ElementRef> refs;
        entries.with_untracked([&](const std::vector<FocusEntry>& list) {
          for (const FocusEntry& e : list) refs.push_back(e.element);
        });
        return refs;
      },
      [context, root](std::vector<std::size_t> positions) {
        root.run_action([&] { apply_order_report(context, positions); });
      });
  context.order_flag.update_untracked([&](std::optional<vyx::Signal<bool>>& slot) { slot = flag; });
  // Has to happen before the children are built, since they look the context up while they are
  // made.
  vyx::provide_context(context);
  vyx::on_cleanup([] { g_items_present.store(false, std::memory_order_relaxed); });
  key_focus_navigation(context, root);
  return context;
}

std::optional<KeyFocusContext> use_key_focus() { return vyx::use_context<KeyFocusContext>(); }

// Appends the entry at the end and asks for an order report, so its place is provisional until the
// report comes in. The entry is removed when the current scope is cleaned up.
void register_focus_item(const KeyFocusContext& context, vyx::ElementRef element, FocusMarker marker,
                         std::optional<FocusItem> item) {
  uint64_t seq = context.next_seq.get_untracked() + 1;
  context.next_seq.update_untracked([seq](uint64_t& n) { n = seq; });
  // Noted before the item is moved into the list.
  bool carries_item = item.has_value();
  context.entries.update_untracked([&](std::vector<FocusEntry>& list) {
    list.push_back(FocusEntry{seq, std::move(element), std::move(item), marker});
  });
  if (auto flag = context.order_flag.get_untracked(); flag && flag->is_alive()) flag->set(true);
  if (carries_item && !context.has_items.get_untracked()) {
    context.has_items.set(true);
    g_items_present.store(true, std::memory_order_relaxed);
  }
  // Captures the two signals and the number, not the entry, because its position in the list
  // changes with each sort.
  vyx::on_cleanup([entries = context.entries, has_items = context.has_items, seq] {
    unregister_focus_item(entries, has_items, seq);
  });
}

std::function<bool()> never_captures() {
  return [] { return false; };
}

// The read is tracked: an effect that calls the predicate runs again when the menu opens or
// closes.
std::function<bool()> menu_open_predicate(vyx::Signal<bool> open) {
  return [open] { return open.get(); };
}

// Registers the element and gives it one of two behaviours. A native field manages its own focus,
// and its events are copied into the focus signal. Any other element follows the signal instead,
// through effects for its keys, its window focus and its outline. Call it while the element's
// owner scope is current, since registration and effects are cleaned up with that scope.
vyx::Element make_focusable(vyx::Element element, std::string key, std::function<void()> action,
                            std::vector<std::string> activation_keys, std::function<bool()> captures_keys,
                            FocusVariant variant) {
  std::optional<KeyFocusContext> found = use_key_focus();
  if (!found) return element;
  KeyFocusContext context = *found;
  auto shared_key = std::make_shared<const std::string>(std::move(key));
  // Callers may pass an empty function; it is replaced here so that the predicate can be called
  // without a test.
  auto captures = std::make_shared<const std::function<bool()>>(captures_keys ? std::move(captures_keys)
                                                                                : never_captures());
  vyx::ElementRef ref;
  bool native = variant == FocusVariant::Native;
  // The Default variant acts as a modal layer: while one exists, Tab reaches nothing but items of
  // this kind.
  bool modal = variant == FocusVariant::Default;
  register_focus_item(context, ref, FocusMarker::Item, FocusItem{shared_key, captures, native, modal});
  element.ref(ref);

  if (native) {
    chain_handler(element, vyx::ViewEventKind::Focus, [context, shared_key] {
      if (context.focused.is_alive()) context.focused.set(shared_key);
    });
    chain_handler(element, vyx::ViewEventKind::Blur, [context, shared_key] {
      // Clears the focus just if it still names this field. When Tab has already moved the key to
      // another item, the late Blur leaves that choice alone.
      if (context.focused.is_alive() && is_focused_item(context, *shared_key)) context.focused.set(std::nullopt);
    });
    return element;
  }

  if (modal) {
    context.modal_count.set(context.modal_count.get_untracked() + 1);
    // A modal item takes the focus as soon as it is built, without waiting for Tab.
    context.focused.set(shared_key);
    vyx::on_cleanup([modal_count = context.modal_count] {
      if (!modal_count.is_alive()) return;
      std::size_t n = modal_count.get_untracked();
      modal_count.set(n == 0 ? 0 : n - 1);
    });
  }
  activation_bindings(context, shared_key, captures, modal, with_return_key(std::move(activation_keys)),
                      std::move(action), vyx::Scope::current());
  ref.mark_focus_target();
  window_focus_follows(context, shared_key, ref);

  // An existing reactive decoration is called first and everything but its outline width is kept.
  std::function<vyx::Decoration()> own = element.data().extra().reactive_decoration;
  element.reactive_style([context, shared_key, own] {
    vyx::Decoration d = own ? own() : vyx::Decoration();
    d.outline_width = focus_outline_width(context, *shared_key);
    return d;
  });
  element.styles().outline_color(
      vyx::ThemedColor(vyx::Color::rgba_f(0, 122, 255, 0.5f), vyx::Color::rgba_f(10, 132, 255, 0.5f)));
  return element;
}

// Marks the items between the two elements as one scroll group. The context has room for a single
// group, so a later call replaces the state of an earlier one.
void key_focus_item(vyx::ElementRef container, vyx::ElementRef end_marker) {
  std::optional<KeyFocusContext> found = use_key_focus();
  if (!found) return;
  KeyFocusContext context = *found;
  register_focus_item(context, container, FocusMarker::GroupStart, std::nullopt);
  register_focus_item(context, std::move(end_marker), FocusMarker::GroupEnd, std::nullopt);
  context.scroll_group.update_untracked(
      [&](std::optional<ScrollGroupState>& group) { group = ScrollGroupState{container, 0, 0}; });
  vyx::Scope scope = vyx::Scope::current();
  // Guards against a stale group: when a page is rebuilt, the new container may be stored before
  // the old one is cleaned up, and the old one must not overwrite or reset it.
  auto names_container = [container](const std::optional<ScrollGroupState>& group) {
    return group && group->container == container;
  };
  vyx::on_scroll_state(container, [group = context.scroll_group, scope, names_container](float offset,
                                                                                         float visible) {
    if (!group.is_alive()) return;
    scope.run_action([&] {
      group.update_untracked([&](std::optional<ScrollGroupState>& state) {
        if (!names_container(state)) return;
        state->offset = offset;
        state->visible_height = visible;
      });
    });
  });
  vyx::on_cleanup([group = context.scroll_group, names_container] {
    if (!group.is_alive()) return;
    group.update_untracked([&](std::optional<ScrollGroupState>& state) {
      if (names_container(state)) state.reset();
    });
  });
}

// Moves the focus one step. It works on a copy of the entries, because setting the focus runs
// effects that may change the list, and the pointers taken below must stay valid.
void key_focus_order(const KeyFocusContext& context, uint8_t direction) {
  std::vector<FocusEntry> entries = context.entries.get_untracked();
  std::vector<focus_order::OrderSlot> slots;
  slots.reserve(entries.size());
  for (const FocusEntry& e : entries) slots.push_back({e.marker, e.element.mounted(), e.item.has_value()});
  std::vector<focus_order::Candidate> candidates = focus_order::focus_candidates(slots);
  std::size_t modal_count = context.modal_count.get_untracked();
  if (modal_count > 0) {
    // The item is read without a test, so candidates must refer to entries that carry one.
    std::erase_if(candidates, [&](const focus_order::Candidate& c) { return !entries[c.entry].item->modal; });
  }
  const FocusItem* current_item = nullptr;
  std::optional<std::size_t> current;
  FocusedKey focused = context.focused.get_untracked();
  if (focused) {
    // A focused key that is no longer among the candidates leaves the current position empty, and
    // the step starts as if nothing had the focus. With equal keys the first match counts.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const FocusItem& item = *entries[candidates[i].entry].item;
      if (*item.key == **focused) {
        current = i;
        current_item = &item;
        break;
      }
    }
  }
  if (current) {
    // An item that captures keys, such as one with an open menu, holds the focus and Tab does
    // nothing.
    if ((*current_item->captures_keys)()) return;
    // With three candidates the forward end is index 2, as 2 + 1 == 3, and the backward end is
    // index 0.
    bool at_end = direction == focus_order::kForward ? *current + 1 == candidates.size() : *current == 0;
    // A modal layer keeps Tab inside. Otherwise the hook takes over at the ends; if none is
    // installed, the step is chosen below like any other.
    if (modal_count == 0 && at_end) {
      if (auto hook = exit_hook()) {
        context.focused.set(std::nullopt);
        (*hook)(direction);
        return;
      }
    }
  }
  std::optional<std::size_t> target = focus_order::focus_order(candidates.size(), current, direction);
  if (!target) return;
  const focus_order::Candidate& chosen = candidates[*target];
  const FocusEntry& entry = entries[chosen.entry];
  // Set before any view is blurred, so that the Blur handler of a native field finds another key
  // and does not clear it.
  context.focused.set(entry.item->key);
  if (entry.item->native) {
    entry.element.focus();
    return;
  }
  // A native field would go on receiving typed keys beside the outlined item, so all of them give
  // up the window's focus.
  for (const focus_order::Candidate& c : candidates) {
    if (entries[c.entry].item->native) entries[c.entry].element.blur();
  }
  if (!chosen.in_group) return;
  std::optional<ScrollGroupState> group = context.scroll_group.get_untracked();
  // Scrolling has to wait for measurements and therefore needs an executor to run the task.
  if (group && vyx::Executor::current()) {
    vyx::spawn_local(scroll_focused_into_view(entry.element, group->container, context.scroll_group));
  }
}

// The direction is stored before the wake is sent, so the woken view finds it. The result of the
// send is ignored: the request stays in its slot until it is taken, whether or not a wake gets
// through.
void request_view_focus(uint8_t direction) {
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending = direction;
  }
  std::lock_guard lock(g_wake_mutex);
  if (g_view_wake) g_view_wake->try_send(ViewWake{});
}

std::optional<uint8_t> take_pending_focus_entry() {
  std::lock_guard lock(g_pending_mutex);
  // Reading and clearing happen under one lock, so each request is handed out once.
  uint8_t taken = std::exchange(g_pending, kNoRequest);
  if (taken == kNoRequest) return std::nullopt;
  return taken;
}

// Clearing first makes the step start from no position, so the direction alone decides which item
// is entered. Any other direction value just clears the focus.
void apply_focus_entry(const KeyFocusContext& context, uint8_t direction) {
  if (context.focused.is_alive()) context.focused.set(std::nullopt);
  if (direction == kEnterForward || direction == kEnterBackward) key_focus_order(context, direction);
}

// The first hook stays: a later call is ignored until the hook has been cleared.
void install_focus_exit_hook(std::function<void(uint8_t)> hook) {
  std::lock_guard lock(g_hook_mutex);
  if (g_exit_hook) return;
  g_exit_hook = std::make_shared<const std::function<void(uint8_t)>>(std::move(hook));
}

void clear_focus_exit_hook_for_testing() {
  std::lock_guard lock(g_hook_mutex);
  g_exit_hook.reset();
}

bool focus_items_present() { return g_items_present.load(std::memory_order_relaxed); }

// Uses a tracked read, so a reactive style that calls it is computed again when the focus moves.
float focus_outline_width(const KeyFocusContext& context, std::string_view key) {
  return key_is(context.focused.get(), key) ? 3.0f : 0.0f;
}

// The untracked counterpart, for handlers and tasks that must not subscribe to the focus.
bool is_focused_item(const KeyFocusContext& context, std::string_view key) {
  return key_is(context.focused.get_untracked(), key);
}

// For keys a, b, c with b focused the result is 1; it is empty when nothing is focused or the
// focused key is not in the list.
std::optional<std::size_t> focused_index(const KeyFocusContext& context, const std::vector<std::string>& keys) {
  FocusedKey focused = context.focused.get_untracked();
  if (!focused) return std::nullopt;
  auto it = std::find(keys.begin(), keys.end(), **focused);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

// Counts changes and not states: the last seen value starts as false, so a popup that begins
// closed adds nothing and one that begins open adds one.
void count_open_popups(vyx::Signal<bool> open, vyx::Signal<std::size_t> counter) {
  auto last = std::make_shared<bool>(false);
  vyx::create_effect([open, counter, last] {
    bool now = open.get();
    if (now == *last) return;
    *last = now;
    // Untracked, so the effect depends on the popup's own signal and not on a counter that other
    // popups change too.
    vyx::untrack([&] {
      std::size_t n = counter.get_untracked();
      counter.set(now ? n + 1 : (n == 0 ? 0 : n - 1));
    });
  });
  // A popup removed while open counts itself out.
  vyx::on_cleanup([counter, last] {
    // A popup that was closed before its removal has already counted itself out, so it is skipped
    // here.
    if (!*last || !counter.is_alive()) return;
    *last = false;
    const std::size_t n = counter.get_untracked();
    counter.set(n == 0 ? 0 : n - 1);
  });
}

}  // namespace corvanta::app::key_focus
