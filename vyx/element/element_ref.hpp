#pragma once
// Element references: a handle the page attaches to an element and later uses
// to reach the mounted view (commands, measurement). A reference whose
// element is not mounted resolves to nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "vyx/engine/channel.hpp"
#include "vyx/protocol/view.hpp"

namespace vyx {

class Reconciler;

struct RefSlot {
  uint32_t node = 0;  // 0: not mounted
  Reconciler* reconciler = nullptr;
  // The view it reaches may hold the keyboard focus (kept across mounts).
  bool focus_target = false;
  void detach() {
    node = 0;
    reconciler = nullptr;
  }
};

class ElementRef {
 public:
  ElementRef() : slot_(std::make_shared<RefSlot>()) {}

  // The mounted view's id, 0 when the element is not mounted.
  uint32_t node() const { return slot_->node; }
  bool mounted() const { return slot_->node != 0; }
  // Marks the element it is attached to as one that takes the keyboard
  // focus: its view may then hold the window's focus, which screen readers
  // follow.
  void mark_focus_target() const { slot_->focus_target = true; }
  bool focus_target() const { return slot_->focus_target; }

  // View commands; ignored while the element is not mounted.
  void focus() const;
  // Gives the view itself the window's keyboard focus (a text field takes
  // `focus` instead).
  void accessibility_focus() const;
  void blur() const;
  void scroll_to(float x, float y, bool animated) const;

  // The element's laid-out rectangle in root coordinates, delivered after
  // the next layout pass (absent when the element is not mounted then).
  void measure(std::function<void(std::optional<Rect>)> done) const;
  // The same as a channel a local task can await.
  Receiver<std::optional<Rect>> measure_async() const;

  const std::shared_ptr<RefSlot>& slot() const { return slot_; }
  friend bool operator==(const ElementRef& a, const ElementRef& b) { return a.slot_ == b.slot_; }

 private:
  std::shared_ptr<RefSlot> slot_;
};

}  // namespace vyx
