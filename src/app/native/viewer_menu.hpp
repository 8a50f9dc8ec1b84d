#pragma once
// The viewer window's "Remote Desktop" menu: plain GTK widgets made from the
// items its link answers, built anew each time the menu opens so they always
// show the host's displays, qualities, checks and reasons of the moment.
// Disabled items explain themselves in their tooltip.
//
// GTK main thread only.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "desktop/core/viewer_menu_model.hpp"

namespace corvanta::app::native {

class ViewerWindow;

// Pages in `popover`: the window's menu box first, then one page per
// submenu. Fills them now and again every time `popover` opens, on the
// first page.
void attach_viewer_menu(ViewerWindow& window, GtkPopover* popover);
// The page `popover` shows now.
GtkWidget* viewer_menu_page(GtkPopover* popover);
// Replaces the menu box's children with the link's items; nothing once the
// window is closed.
void rebuild_viewer_menu(ViewerWindow& window, GtkPopover* popover);
// Appends the widgets of `items` to `box`; every item closes `popover`, the
// top-level menu, when it is picked. A submenu adds a page to `popover`'s
// pages that its row turns to and whose back row turns back to `box`.
void viewer_menu(ViewerWindow& window, GtkWidget* box, GtkPopover* popover,
                 const std::vector<viewer::ViewerMenuItem>& items);
// One entry's content: the check mark ("✓" or nothing) and the label.
GtkWidget* viewer_menu_row(const std::string& label, bool checked);

}  // namespace corvanta::app::native
