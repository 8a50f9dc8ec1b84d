#pragma once
// Keyboard focus among the elements of the main window's pages. The focused
// element is held by its key string; Tab and Shift+Tab move it in document
// order, the focused element binds its activation keys, and a default button
// opens a modal layer that keeps Tab among its items. Everything here runs on
// the UI framework's engine thread inside the component tree, except
// `request_view_focus` and `install_focus_exit_hook` (GTK main thread).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/app/focus_order/focus_order.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::key_focus {

using focus_order::FocusMarker;

// A wake-up of the main window content's view task.
using ViewWake = std::monostate;

inline constexpr uint8_t kEnterForward = 0;
inline constexpr uint8_t kEnterBackward = 1;
inline constexpr uint8_t kClearFocus = 2;

struct FocusItem {
  std::shared_ptr<const std::string> key;
  // While true the item keeps its keys: Tab does nothing and its activation
  // keys stay unbound.
  std::shared_ptr<const std::function<bool()>> captures_keys;
  bool native = false;  // takes real GTK keyboard focus (text fields)
  bool modal = false;   // reachable while a default button lives
};

struct FocusEntry {
  uint64_t seq = 0;
  vyx::ElementRef element;
  std::optional<FocusItem> item;  // absent for scroll-group markers
  FocusMarker marker = FocusMarker::Item;
};

struct ScrollGroupState {
  vyx::ElementRef container;
  float offset = 0;
  float visible_height = 0;
};

using FocusedKey = std::optional<std::shared_ptr<const std::string>>;

// Handles into the reactive runtime, owned by the root's scope.
struct KeyFocusContext {
  vyx::Signal<std::vector<FocusEntry>> entries;  // in focus order; changed in place
  vyx::Signal<std::optional<vyx::Signal<bool>>> order_flag;
  vyx::Signal<uint64_t> next_seq;
  vyx::Signal<bool> has_items;
  vyx::Signal<FocusedKey> focused;  // compared by content
  vyx::Signal<std::optional<ScrollGroupState>> scroll_group;
  vyx::Signal<std::size_t> modal_count;
};

enum class FocusVariant : uint8_t {
  Plain,    // buttons, rows, list entries
  Native,   // text fields: no activation keys, no outline
  Default,  // a default button: modal, focused when created
};

// Installs the focus root of the main window's content under the current
// scope and provides it to the subtree. `view_wake` replaces the sender that
// `request_view_focus` wakes.
KeyFocusContext key_focus_root(vyx::Sender<ViewWake> view_wake);

// The focus context provided above the current scope, if any.
std::optional<KeyFocusContext> use_key_focus();

// Adds an entry; it is removed when the calling scope is disposed.
void register_focus_item(const KeyFocusContext& context, vyx::ElementRef element, FocusMarker marker,
                         std::optional<FocusItem> item);

// A predicate for items that never keep their keys.
std::function<bool()> never_captures();
// A dropdown trigger keeps its keys while its menu is open (a tracked read).
std::function<bool()> menu_open_predicate(vyx::Signal<bool> open);

// Attaches focus behaviour to `element` under `key`: registration, outline,
// and `activation_keys` bound to `action` while focused. Without a focus
// context above, the element is returned unchanged.
vyx::Element make_focusable(vyx::Element element, std::string key, std::function<void()> action,
                            std::vector<std::string> activation_keys,
                            std::function<bool()> captures_keys, FocusVariant variant);

// Declares a scroll group: `container` goes on the scroll area, `end_marker`
// on an element after its content. Items between them are scrolled into
// view when focused.
void key_focus_item(vyx::ElementRef container, vyx::ElementRef end_marker);

// Moves the focus one step (0 forward, 1 backward).
void key_focus_order(const KeyFocusContext& context, uint8_t direction);

// GTK main thread: asks the view task to move focus into the page (0, 1) or
// to clear it (2). The last request before the task wakes wins.
void request_view_focus(uint8_t direction);
// The view task's side: the pending request, leaving none.
std::optional<uint8_t> take_pending_focus_entry();
// What the view task does with a taken request: clear the focus, then for
// 0 or 1 enter the page at its first or last item.
void apply_focus_entry(const KeyFocusContext& context, uint8_t direction);

// Called with the direction when Tab runs off either end of the page; filled
// once, later attempts are dropped.
void install_focus_exit_hook(std::function<void(uint8_t direction)> hook);
// Only for tests, which need pages with and without a hook in one process.
void clear_focus_exit_hook_for_testing();

// True while the current root has at least one item.
bool focus_items_present();

// 3 when `key` is focused, else 0 (a tracked read).
float focus_outline_width(const KeyFocusContext& context, std::string_view key);
// Untracked reads of the focused key.
bool is_focused_item(const KeyFocusContext& context, std::string_view key);
std::optional<std::size_t> focused_index(const KeyFocusContext& context, const std::vector<std::string>& keys);

// Keeps `counter` one higher while `open` is true, and lowers it again
// when the calling scope ends while `open` is true.
void count_open_popups(vyx::Signal<bool> open, vyx::Signal<std::size_t> counter);

}  // namespace corvanta::app::key_focus
