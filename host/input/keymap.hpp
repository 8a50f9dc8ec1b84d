#pragma once
// The framework's keyboard shortcuts of a surface: GTK accelerators on the
// root view that send onKeyCommand to node 1, held back while a text field
// (or another non-view widget) has the focus unless the shortcut allows it,
// and fired once per press unless they ask for auto-repeat. GTK thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vyx/protocol/shortcut.hpp"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkShortcutAction GtkShortcutAction;
typedef struct _GtkShortcutController GtkShortcutController;

namespace vyx::host {

class Surface;

// The GTK accelerator text of a shortcut ("<Control><Shift>exclam"); none
// for a character without a key name. Shifted non-letters take the shifted
// key name of the display's layout when there is one.
std::optional<std::string> shortcut_accelerator(const ShortcutSpec& spec, GdkDisplay* display);

// Replaces every shortcut of the surface.
void set_view_shortcuts(Surface& surface, const std::shared_ptr<const std::vector<ShortcutSpec>>& specs);
void clear_view_shortcuts(Surface& surface);
// Whether a shortcut may fire with the focus where it is now.
bool focus_inside_root(Surface& surface, bool allow_in_text);
// An action that runs `wrapped` (a menu accelerator of `controller`) unless
// the key is also an allowed shortcut of the surface, which then wins.
GtkShortcutAction* guard_window_accelerator(Surface& surface, GtkShortcutController* controller,
                                            GtkShortcutAction* wrapped);

}  // namespace vyx::host
