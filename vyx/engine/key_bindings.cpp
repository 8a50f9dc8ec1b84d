/*
 * Holds the key bindings of one engine thread. A push stores chord, handler and text-field
 * permission under a fresh id, shortcuts() copies the list into host records carrying those ids,
 * and fire() runs the handler for an id that comes back. Pushing and removing raise one changed
 * flag, which take_changed() reads and clears. push_key_binding also ties the binding to the
 * reactive owner, whose clean-up removes it.
 */
#include "vyx/engine/key_bindings.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vyx/reactive/scope.hpp"

namespace vyx {

bool allows_in_text(const KeyChord& chord, uint8_t text_input_policy) {
  switch (text_input_policy) {
    case static_cast<uint8_t>(TextInputPolicy::Always):
      return true;
    case static_cast<uint8_t>(TextInputPolicy::Auto):
      if (chord.kind == KeyKind::Function) return true;
      if (chord.kind != KeyKind::Character) return false;
      // Without Control or Super a character is typing, so plain x and alt+x both stay with the
      // text field.
      if (!chord.control && !chord.super) return false;
      switch (chord.character) {
        case U'a': case U'c': case U'v': case U'x': case U'y': case U'z':
          return false;
        default:
          return true;
      }
    // Never lands here, and so does a number outside the enum: an unknown policy refuses.
    default:
      return false;
  }
}

KeyBindingList::KeyBindingList() : thread_(std::this_thread::get_id()) {}

void KeyBindingList::assert_owner_thread() const {
  if (std::this_thread::get_id() == thread_) return;
  std::fprintf(stderr, "vyx: key bindings were used off the engine thread\n");
  std::abort();
}

uint32_t KeyBindingList::push(const KeyChord& chord, std::string name,
                              std::function<void()> handler, uint8_t text_input_policy,
                              uint8_t second_option) {
  assert_owner_thread();
  // Unsigned arithmetic wraps: counters 0 and 1 give 0x80000000 and 0x80000001, while counter
  // 0x80000000 would give id 0.
  uint32_t id = counter_ + 0x80000000u;
  ++counter_;
  bindings_.push_back(KeyBinding{std::make_shared<const std::string>(std::move(name)),
                                 std::move(handler), chord, id,
                                 allows_in_text(chord, text_input_policy), second_option});
  changed_ = true;
  return id;
}

void KeyBindingList::remove(uint32_t id) {
  assert_owner_thread();
  auto it = std::remove_if(bindings_.begin(), bindings_.end(),
                           [id](const KeyBinding& b) { return b.id == id; });
  // An unknown or already removed id leaves the changed flag alone.
  if (it == bindings_.end()) return;
  bindings_.erase(it, bindings_.end());
  changed_ = true;
}

bool KeyBindingList::fire(uint32_t id) const {
  assert_owner_thread();
  for (const KeyBinding& b : bindings_) {
    if (b.id == id) {
      // Copy first: the handler may change the list.
      std::function<void()> handler = b.handler;
      // An empty handler still counts as found. The loop ends right after the call, because the
      // handler may have invalidated b and the iterators.
      if (handler) handler();
      return true;
    }
  }
  return false;
}

std::vector<ShortcutSpec> KeyBindingList::shortcuts() const {
  std::vector<ShortcutSpec> out;
  out.reserve(bindings_.size());
  for (const KeyBinding& b : bindings_) {
    out.push_back(ShortcutSpec{b.chord.control, b.chord.alt, b.chord.shift, b.chord.super,
                               b.chord.kind, b.chord.function_number, b.chord.character, b.id,
                               b.allow_in_text, b.second_option != 0});
  }
  return out;
}

bool KeyBindingList::take_changed() { return std::exchange(changed_, false); }

uint32_t push_key_binding(const std::shared_ptr<KeyBindingList>& list, const KeyChord& chord,
                          std::string name, std::function<void()> handler,
                          uint8_t text_input_policy, uint8_t second_option) {
  uint32_t id = list->push(chord, std::move(name), std::move(handler), text_input_policy, second_option);
  // A weak pointer keeps the clean-up from prolonging the list's life.
  std::weak_ptr<KeyBindingList> weak = list;
  on_cleanup([weak, id] {
    if (auto l = weak.lock()) l->remove(id);
  });
  return id;
}

}  // namespace vyx
