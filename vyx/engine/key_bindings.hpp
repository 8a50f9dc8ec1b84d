#pragma once
// The engine's key-binding list: the host turns it into window shortcuts and
// reports a pressed one as onKeyCommand with the binding's id.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vyx/engine/key_chord.hpp"
#include "vyx/protocol/shortcut.hpp"

namespace vyx {

// When a binding may fire while a text field has keyboard focus.
enum class TextInputPolicy : uint8_t {
  Auto = 0,    // function keys yes; other named keys no; Control/Super chords
               // yes except the text-editing letters a, c, v, x, y, z
  Always = 1,
  Never = 2,
};

struct KeyBinding {
  std::shared_ptr<const std::string> name;
  std::function<void()> handler;
  KeyChord chord;
  uint32_t id = 0;
  bool allow_in_text = false;
  uint8_t second_option = 0;  // the shortcut's repeat flag
};

// Lives on the engine thread: every use elsewhere is a broken invariant.
class KeyBindingList {
 public:
  KeyBindingList();
  // Appends a binding and answers its id (the counter plus 2^31, wrapping).
  uint32_t push(const KeyChord& chord, std::string name, std::function<void()> handler,
                uint8_t text_input_policy, uint8_t second_option);
  void remove(uint32_t id);
  // Runs the handler of a binding; false when no binding has that id.
  bool fire(uint32_t id) const;

  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  // The list as the host's shortcut records.
  std::vector<ShortcutSpec> shortcuts() const;
  // True once since the last call if the list changed.
  bool take_changed();

 private:
  std::vector<KeyBinding> bindings_;
  void assert_owner_thread() const;

  uint32_t counter_ = 0;
  bool changed_ = false;
  std::thread::id thread_;
};

bool allows_in_text(const KeyChord& chord, uint8_t text_input_policy);

// Binds `chord` in the list and returns the id; the binding is removed by a
// clean-up of the current reactive owner (if the list still exists then).
uint32_t push_key_binding(const std::shared_ptr<KeyBindingList>& list, const KeyChord& chord,
                          std::string name, std::function<void()> handler,
                          uint8_t text_input_policy, uint8_t second_option);

}  // namespace vyx
