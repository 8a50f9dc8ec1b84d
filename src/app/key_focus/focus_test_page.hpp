/*
 * Mounts a focus root on a test harness and lets a test drive it by keys and inspect the outcome.
 * The constructor stores the items in a signal and mounts a component that creates the root, keeps
 * its context and wake receiver for the test, and returns the body to render. Replacing the items
 * makes the body render again. A key press looks up the bound shortcut, triggers it and updates
 * the harness; activated items append their key to a shared list.
 */
#pragma once
// A page for focus tests: a focus root over a column of items that the test
// changes through a signal, run on the headless host. Keys are pressed the
// way the host presses them, through the shortcut list.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "src/app/key_focus/key_focus.hpp"
#include "vyx/testing/harness.hpp"

namespace corvanta::app::key_focus::testing {

// The key doubles as the accessible label, the focus key and the list key, so it should be unique
// on a page.
struct PageItem {
  std::string key;
  FocusVariant variant = FocusVariant::Plain;
  bool in_scroll = false;  // placed inside the page's scroll group
  std::optional<vyx::Signal<bool>> captures;
  friend bool operator==(const PageItem&, const PageItem&) = default;
};

inline PageItem plain(std::string key) { return {std::move(key)}; }

class FocusPage {
 public:
  // The signal has to exist before mounting, because the render function reads it.
  explicit FocusPage(std::vector<PageItem> items, bool with_scroll = false) : with_scroll_(with_scroll) {
    items_ = h.signal(std::move(items));
    mount([this] { return render(); });
  }
  // A page whose body the test builds itself, below the focus root.
  explicit FocusPage(std::function<vyx::Element()> body) { mount(std::move(body)); }

  void set_items(std::vector<PageItem> items) {
    items_.set(std::move(items));
    h.update();
  }

  // The shortcut bound to a key, 0 when none is.
  uint32_t shortcut(vyx::KeyKind kind, bool shift = false, char32_t character = 0) const {
    // All three parts must match exactly, so Tab and Shift+Tab are looked up as different
    // shortcuts.
    auto list = h.host->shortcuts();
    if (!list) return 0;
    for (const vyx::ShortcutSpec& s : *list) {
      if (s.key_kind == kind && s.shift == shift && s.character == character) return s.id;
    }
    return 0;
  }
  std::size_t shortcut_count() const {
    auto list = h.host->shortcuts();
    return list ? list->size() : 0;
  }
  bool press(vyx::KeyKind kind, bool shift = false, char32_t character = 0) {
    uint32_t id = shortcut(kind, shift, character);
    // False tells the test that nothing is bound to this key at the moment, for instance Space
    // while no item has the focus.
    if (id == 0) return false;
    h.host->press_shortcut(id);
    h.update();
    return true;
  }
  bool tab() { return press(vyx::KeyKind::Tab); }
  bool shift_tab() { return press(vyx::KeyKind::Tab, true); }
  bool space() { return press(vyx::KeyKind::Character, false, U' '); }
  bool enter() { return press(vyx::KeyKind::Return); }

  std::optional<std::string> focused() const {
    FocusedKey f = context.focused.get_untracked();
    if (!f) return std::nullopt;
    return **f;
  }
  const vyx::testing::TestNode* node(const std::string& key) const { return h.labelled(key); }
  // Gives -1 when there is no such node or it has no style, which keeps that case apart from the 0
  // of an item without the focus.
  float outline(const std::string& key) const {
    const vyx::testing::TestNode* n = node(key);
    return n && n->style ? n->style->outline_width : -1;
  }

  vyx::testing::Harness h;
  KeyFocusContext context;
  vyx::Receiver<ViewWake> wakes;
  std::vector<std::string> activated;
  vyx::ElementRef scroll_ref;
  vyx::ElementRef end_ref;

 private:
  vyx::Element item_element(const PageItem& item) {
    vyx::Element e = item.variant == FocusVariant::Native ? vyx::text_input("", vyx::Styles().height(30))
                                                          : vyx::view(vyx::Styles().height(30));
    e.label(item.key);
    std::function<bool()> captures = item.captures ? menu_open_predicate(*item.captures) : never_captures();
    // A native field gets no activation keys, since the keys typed there belong to its text.
    std::vector<std::string> keys = item.variant == FocusVariant::Native ? std::vector<std::string>{}
                                    : item.variant == FocusVariant::Default
                                        ? std::vector<std::string>{"space", "enter"}
                                        : std::vector<std::string>{"space"};
    return make_focusable(std::move(e), item.key, [this, key = item.key] { activated.push_back(key); },
                          std::move(keys), std::move(captures), item.variant);
  }

  void mount(std::function<vyx::Element()> body) {
    auto [tx, rx] = vyx::bounded_channel<ViewWake>(1);
    // The channel holds a single wake, which is enough: the direction of a request is stored
    // elsewhere, and a wake says just that there is one.
    wakes = rx;
    h.mount(vyx::component("FocusPage", [this, tx = tx, body = std::move(body)]() -> vyx::RenderFn {
      // The root is created in the component's setup, before the body runs, so that the items find
      // its context when they register.
      context = key_focus_root(tx);
      return body;
    }));
  }

  vyx::Element render() {
    std::vector<PageItem> items = items_.get();
    vyx::Element page = vyx::column(vyx::Styles().grow(1));
    vyx::Element scroll = vyx::scroll_view(false, vyx::Styles().height(100));
    // Items of the scroll group are built, and thus registered, before the ones that precede them
    // on the page. Tab order then depends on the reported element order and not on the order of
    // registration.
    for (const PageItem& item : items) {
      if (item.in_scroll) {
        scroll.child(item_element(item).key(item.key));
      } else if (!with_scroll_) {
        page.child(item_element(item).key(item.key));
      }
    }
    if (!with_scroll_) return page;
    // Items outside the group go before it.
    for (const PageItem& item : items) {
      if (!item.in_scroll) page.child(item_element(item).key(item.key));
    }
    // Each render makes new refs, so the group state names the container of the latest render.
    scroll_ref = vyx::ElementRef();
    end_ref = vyx::ElementRef();
    // Registers the two markers that enclose the group's items; the end marker is an element of
    // its own, placed right after the scroll view.
    key_focus_item(scroll_ref, end_ref);
    page.child(scroll.ref(scroll_ref).key("scroll"));
    page.child(vyx::view(vyx::Styles().height(1)).ref(end_ref).key("end"));
    return page;
  }

  vyx::Signal<std::vector<PageItem>> items_;
  bool with_scroll_ = false;
};

}  // namespace corvanta::app::key_focus::testing
