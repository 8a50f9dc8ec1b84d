#pragma once
// The GTK side of a viewer window's input: the event controllers on its
// picture that turn the local keyboard, pointer, scroll and pinch into the
// remote host's input, the input method, the clipboard paste, and how the
// binding follows its window (keyboard focus for the host session, the
// desktop's shortcuts inhibited while the picture has it, everything held
// let go of when the user leaves). GTK main thread only; the header needs no
// GTK.

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/session/input_capture.hpp"

typedef struct _GtkPicture GtkPicture;
typedef struct _GtkWindow GtkWindow;

namespace corvanta::viewer {

// The reportable input status the window's handlers store (0: none); the
// engine reads and clears it on its next pass.
using InputOutcomeCell = std::shared_ptr<uint8_t>;

// What the host's stream says about input, and the remote frame's size that
// pointer positions are mapped into.
struct InputParameters {
  std::optional<desktop::daemon_record::StreamDescription> description;
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  bool inactive = true;  // remote control is not allowed
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  friend bool operator==(const InputParameters&, const InputParameters&) = default;
};

class ViewerInputBinding;

// The binding of `picture` to the session behind `transport`.
std::shared_ptr<ViewerInputBinding> viewer_surface_controllers(GtkPicture* picture, TransportHandle transport,
                                                               InputOutcomeCell outcome);
// Follows `window`: its activation and close release input; its toplevel's
// shortcut inhibition is followed.
void inhibit_viewer_shortcuts(ViewerInputBinding& binding, GtkWindow* window);
void detach_viewer_window(ViewerInputBinding& binding);
// Applies the host's input parameters; (clear, 0) when they took.
InputOutcome sync_input_focus(ViewerInputBinding& binding, const InputParameters& parameters);
InputOutcome release_viewer_input(ViewerInputBinding& binding, uint8_t reason);
bool input_focus_lost(ViewerInputBinding& binding);
void set_natural_scrolling(ViewerInputBinding& binding, bool natural);
// Applies the input state's update and inhibits the shortcuts when the
// keyboard gate opened by it.
void update_input_state_and_inhibit(ViewerInputBinding& binding);

// For tests: the binding's input state.
const InputCapture& binding_capture(const ViewerInputBinding& binding);

// Release reasons of the window side.
namespace release_reason {
inline constexpr uint8_t kBindingReplaced = 5;
inline constexpr uint8_t kHostRequest = 4;
inline constexpr uint8_t kHostRequestCause0 = 7;
inline constexpr uint8_t kHostRequestCause4 = 8;
}  // namespace release_reason

}  // namespace corvanta::viewer
