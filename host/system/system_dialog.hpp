#pragma once
// In-window prompts: an alert card or an action sheet on a backdrop over the
// whole surface, kept above the framework's views and as wide as the window
// allows. The first button press or dismissal answers onDialog {id, index}
// at node 1 (index -1 for a dismissal). GTK thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/system/open_prompt.hpp"
#include "vyx/protocol/window_requests.hpp"

namespace vyx::host {

class Surface;

inline constexpr float kAlertMaxWidth = 340;
inline constexpr float kAlertSideMargin = 32;
inline constexpr float kSheetMaxWidth = 420;
inline constexpr float kSheetSideMargin = 16;
inline constexpr double kPromptFadeInMs = 150;
inline constexpr double kPromptFadeOutMs = 120;

// min(max width, root width - side margin), at least 0, truncated; 0 for a
// width that is not a number.
int managed_width(float max_width, float side_margin, float root_width);

void show_dialog(Surface& surface, const vyx::Dialog& dialog);
// Closes the prompt once: restores the focus, fades the backdrop out and
// answers. `index` is the button's position, -1 for a dismissal.
void close_dialog(const std::shared_ptr<DialogState>& state, int index);

void register_dialog(Surface& surface, OpenPrompt entry);
std::optional<OpenPrompt> take_dialog(Surface& surface, GtkWidget* backdrop);
// Removes every prompt of the surface, in order, without answering; the
// caller detaches their backdrops.
std::vector<OpenPrompt> take_open_dialogs(Surface& surface);
// The root has a new size: the prompts on it follow.
void apply_width_requests(Surface& surface, float width, float height);
// Moves the surface's backdrops back above views that a batch added.
void top_overlay_child(Surface& surface);

}  // namespace vyx::host
