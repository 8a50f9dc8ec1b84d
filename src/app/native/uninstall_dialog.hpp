#pragma once
// The uninstall window: the menu item and action "uninstall" that open it,
// and the render that mirrors the uninstall's state on every pump tick. Its
// buttons only send action codes to the workflow, which decides. GTK main
// thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/update/uninstall_model.hpp"
#include "host/gtk/weak_widget.hpp"
#include "src/app/native/update_ui.hpp"
#include "src/app/native/window_shell.hpp"

namespace corvanta::app::native {

inline constexpr int kUninstallWindowWidth = 420;
inline constexpr int kUninstallContentWidth = 380;
// The blocker list scrolls beyond this, so the buttons stay on screen.
inline constexpr int kUninstallListMaxHeight = 240;

// Takes an uninstall action code (0 Open … 4 Cancel) to the workflow.
using UninstallActionSink = std::function<void(uint8_t)>;

// Shared by the action, the window's handlers and the render; the pump
// keeps it, the others hold it weakly. Its end destroys the window.
struct UninstallDialog : std::enable_shared_from_this<UninstallDialog> {
  UninstallDialog(std::shared_ptr<UpdateUi> shared, UninstallActionSink sink)
      : shared(std::move(shared)), sink(std::move(sink)) {}
  UninstallDialog(const UninstallDialog&) = delete;
  UninstallDialog& operator=(const UninstallDialog&) = delete;
  ~UninstallDialog();

  // The main window and theme the window is built against.
  std::shared_ptr<UpdateUi> shared;
  UninstallActionSink sink;
  vyx::host::WeakWidget window;
  std::optional<update::UninstallState> last_shown;
  // Set while the window or the last view is in use; a second use then is
  // a programming error.
  bool in_use = false;
};

// The sink of the running application: a RequestUninstall command while the
// slot holds a workflow, nothing otherwise.
UninstallActionSink workflow_uninstall_sink(RuntimeSlot runtime);

// Adds the action "uninstall" and its item "Uninstall Corvanta…" in a
// section of its own before the quit section (at the end without one).
// Activating it presents the window, or sends Open when there is none.
std::shared_ptr<UninstallDialog> install_uninstall_action(GtkApplication* application, std::shared_ptr<UpdateUi> shared,
                                                          UninstallActionSink sink);

// The render: `view` is the uninstall's state, null or Idle for none. A
// view equal to the last one shown changes nothing.
void uninstall_dialog(UninstallDialog& dialog, const update::UninstallState* view);

// "close-request" of the window (data: the boxed weak record): never closes
// by itself; sends Cancel unless a step is removing.
gboolean uninstall_close_request(GtkWindow* window, gpointer data);

// "clicked" sends `code` through the record's sink while it lives.
void connect_action_button(GtkButton* button, const std::shared_ptr<UninstallDialog>& dialog, uint8_t code);

// A left-aligned, horizontally expanding label of plain text that wraps by
// word and character to the width it gets; `css_class` may be null.
GtkWidget* styled_label(const std::string& text, const char* css_class);

// Appends a running spinner beside a `u-title` label to `box`.
void spinner_row(GtkBox* box, const std::string& text);

}  // namespace corvanta::app::native
