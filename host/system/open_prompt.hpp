#pragma once
// One in-window prompt while it is open: where it hangs and how its width
// follows the window. The surface it hangs over keeps the list of them.

#include <cstdint>
#include <memory>

#include "host/gtk/weak_widget.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host {

struct DialogState;

struct OpenPrompt {
  // The surface's root view the backdrop is attached to.
  WeakWidget root;
  corvanta::glib::ObjectPtr<GtkWidget> backdrop;
  // The alert card or the sheet column, whose width the window decides.
  corvanta::glib::ObjectPtr<GtkWidget> container;
  // Present when the prompt may be dismissed without a button.
  std::shared_ptr<DialogState> dismiss_state;
  float max_width = 0;
  float side_margin = 0;
};

}  // namespace vyx::host
