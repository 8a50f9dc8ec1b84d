#pragma once
// The update window: a mirror of the update controller's view. A refresh
// every 100 ms (and right after "Check for Updates…") compares the view with
// the one shown and opens, rebuilds, raises or closes the window; its buttons
// call the controller or post to the update service. GTK main thread only.

#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "core/update/update_view_state.hpp"
#include "src/app/native/update_ui.hpp"

namespace corvanta::app::native {

inline constexpr const char* kUpdateDefaultClass = "u-default";
inline constexpr const char* kUpdateNotesClass = "u-notes";
inline constexpr guint kProgressPulseMs = 120;

// One refresh: the check action, the answer buttons, a present request, and
// the window for the controller's view.
void update_dialog_window(UpdateUi& ui);

// The window's content for a view.
GtkWidget* update_window(UpdateUi& ui, const update::UpdateViewState& view);

// What a button labelled `label` does.
void dispatch_update_button(UpdateUi& ui, std::string_view label);

// The view's buttons: the default one marked, the unavailable ones greyed
// with their reason, the others wired to `dispatch_update_button`.
std::vector<GtkWidget*> make_update_buttons(UpdateUi& ui, const update::UpdateViewState& view);

// Greyed, unchecked check buttons for the view's unavailable options that
// are not among its buttons.
std::vector<GtkWidget*> make_unavailable_options(const update::UpdateViewState& view);

// Depth first: the first button marked default, and the last sensitive
// button outside header bars.
GtkWidget* find_default_button(GtkWidget* widget);
GtkWidget* last_sensitive_button(GtkWidget* widget);

// The answer buttons greyed with "Saving update preferences…" while the
// answer is saved, and usable again otherwise.
void sync_answer_buttons(GtkWidget* widget, bool pending);

}  // namespace corvanta::app::native
