/*
 * Fills a popover with command rows from the window's link and builds them anew each time it is
 * shown, so that labels, check marks and refusals are current. attach_viewer_menu puts a stack
 * into the popover with the window's menu box as its top page, and viewer_menu appends one widget
 * per item, adding a page and calling itself for a submenu. A command travels as a packed number
 * in its row's closure data until the click. Rows and the popover refer to the window weakly, so
 * an open menu does not keep it alive.
 */
#include "src/app/native/viewer_menu.hpp"

#include <memory>
#include <vector>

#include "src/app/native/viewer_window.hpp"

namespace corvanta::app::native {

namespace {

namespace row_kind = viewer::menu_command_kind;
using viewer::ViewerMenuItem;

// Reserved in each row whether or not it is checked, so that the labels line up.
constexpr int kMenuMarkWidth = 12;
constexpr int kMenuRowSpacing = 8;
constexpr int kMenuSeparatorMargin = 4;

// What a row's "clicked" handler holds: its command and weak references to
// the top-level menu and the window.
struct MenuRowData {
  uint64_t command = 0;
  vyx::host::WeakWidget popover;
  std::weak_ptr<ViewerWindow> window;
};

// Closes the menu first, submenus included; then the window carries out
// full screen and disconnect itself and hands everything else to its link.
// A refusal shows nothing: disabled items explained it beforehand.
void menu_row_clicked(GtkButton* button, gpointer data) {
  const MenuRowData* row = &glib::unbox<MenuRowData>(data);
  // Walking up from the button pops down each popover around it, from the innermost outwards.
  for (GtkWidget* up = gtk_widget_get_parent(GTK_WIDGET(button)); up; up = gtk_widget_get_parent(up)) {
    if (GTK_IS_POPOVER(up)) gtk_popover_popdown(GTK_POPOVER(up));
  }
  // The top-level menu is closed through its own reference too, which does not depend on the walk
  // reaching it. It happens before the window is checked, so the menu closes even if the window is
  // gone.
  if (glib::ObjectPtr<GtkWidget> popover = row->popover.get()) gtk_popover_popdown(GTK_POPOVER(popover.get()));
  std::shared_ptr<ViewerWindow> window = row->window.lock();
  if (!window || window->closed()) return;
  // Unpacked only to pick out the two kinds the window handles; the link receives the packed
  // number unchanged.
  const viewer::ViewerCommand command = viewer::ViewerCommand::unpack(row->command);
  if (command.kind == row_kind::kFullScreen) {
    window->toggle_fullscreen();
  } else if (command.kind == row_kind::kDisconnect) {
    window->show_disconnect_prompt();
  } else {
    (void)window->link().menu_command(row->command);
  }
}

void set_menu_item_reason(GtkWidget* widget, const std::optional<std::string>& reason) {
  gtk_widget_set_sensitive(widget, !reason);
  // Without a reason an existing tooltip would stay, so this expects a freshly made widget.
  // Rebuilding the menu provides one each time.
  if (!reason) return;
  gtk_widget_set_tooltip_text(widget, reason->c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, reason->c_str(), -1);
}

void connect_menu_row(GtkWidget* button, ViewerWindow& window, GtkPopover* popover, const ViewerMenuItem& item) {
  // The box belongs to the connection and is freed with it when the button goes.
  gpointer data = glib::box(MenuRowData{.command = item.command.packed(),
                                        .popover = vyx::host::WeakWidget(GTK_WIDGET(popover)),
                                        .window = window.weak_from_this()});
  g_signal_connect_data(button, "clicked", G_CALLBACK(menu_row_clicked), data,
                        glib::destroy_boxed_closure_data<MenuRowData>, GConnectFlags(0));
}

// The popover's pages: the top menu first, then one page per submenu.
GtkStack* menu_pages(GtkPopover* popover) {
  GtkWidget* child = gtk_popover_get_child(popover);
  // Null when the popover's child is not a stack. Callers take that as a menu with a single page.
  return child && GTK_IS_STACK(child) ? GTK_STACK(child) : nullptr;
}

void show_menu_page(GtkButton*, gpointer page) {
  // The stack is looked up at the click. A page already removed from it has no parent, and the
  // click then does nothing.
  GtkWidget* stack = gtk_widget_get_parent(GTK_WIDGET(page));
  if (!stack || !GTK_IS_STACK(stack)) return;
  gtk_stack_set_visible_child(GTK_STACK(stack), GTK_WIDGET(page));
  // The keyboard follows to the page's first row that takes it (a submenu's
  // back row; on the top menu the first enabled item).
  (void)gtk_widget_child_focus(GTK_WIDGET(page), GTK_DIR_TAB_FORWARD);
}

// A button that turns the menu to `page`; the page lives in the same stack
// as the button's own page, so the handler's pointer goes with them.
void connect_page_turn(GtkWidget* button, GtkWidget* page) {
  g_signal_connect_object(button, "clicked", G_CALLBACK(show_menu_page), page, GConnectFlags(0));
}

// A submenu is a page of the same popover, as GNOME's menus have it: its row
// turns to the page, whose back row (the submenu's name) turns back.
GtkWidget* menu_submenu_widget(ViewerWindow& window, GtkPopover* popover, GtkWidget* parent_page,
                               const ViewerMenuItem& item) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* row = viewer_menu_row(item.label, false);
  gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("pan-end-symbolic"));
  gtk_button_set_child(GTK_BUTTON(button), row);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_add_css_class(button, kViewerSubmenuClass);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, item.label.c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE, -1);
  // A refused submenu keeps its row, greyed and with the reason, and its page is still built
  // below.
  set_menu_item_reason(button, item.reason);

  GtkStack* pages = menu_pages(popover);
  if (!pages) return button;  // a menu without pages (a bare box) lists no submenus' choices
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, kViewerMenuClass);
  GtkWidget* back = gtk_button_new();
  GtkWidget* back_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kMenuRowSpacing);
  gtk_box_append(GTK_BOX(back_row), gtk_image_new_from_icon_name("pan-start-symbolic"));
  GtkWidget* title = gtk_label_new(item.label.c_str());
  gtk_widget_set_hexpand(title, TRUE);
  gtk_box_append(GTK_BOX(back_row), title);
  gtk_button_set_child(GTK_BUTTON(back), back_row);
  gtk_widget_add_css_class(back, "flat");
  gtk_widget_add_css_class(back, kViewerBackClass);
  // The visible text is only the submenu's name, so the description tells assistive technology
  // that the row leads back.
  gtk_accessible_update_property(GTK_ACCESSIBLE(back), GTK_ACCESSIBLE_PROPERTY_LABEL, item.label.c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Back", -1);
  gtk_box_append(GTK_BOX(page), back);
  GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_margin_top(separator, kMenuSeparatorMargin);
  gtk_widget_set_margin_bottom(separator, kMenuSeparatorMargin);
  gtk_box_append(GTK_BOX(page), separator);
  gtk_stack_add_child(pages, page);
  // Passing the new page as the box makes it the parent of any submenu inside it. With B inside A,
  // the stack holds the top page, A and B, and B's back row returns to A, not to the top.
  viewer_menu(window, page, popover, item.items);
  connect_page_turn(button, page);
  connect_page_turn(back, parent_page);
  return button;
}

GtkWidget* menu_toggle_widget(ViewerWindow& window, GtkPopover* popover, const ViewerMenuItem& item) {
  // Displays and qualities are picked one from several, so they are announced as radio items;
  // other toggles are announced as check boxes.
  const bool choice = item.command.kind == row_kind::kSelectDisplay || item.command.kind == row_kind::kChooseQuality;
  // The accessible role cannot be changed once set, so it is given at construction and
  // gtk_button_new cannot be used.
  GtkWidget* button = GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "accessible-role",
                                              choice ? GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO
                                                     : GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX,
                                              nullptr));
  // Only a state of 1 counts as checked, here and for the visible mark below. Keep the two tests
  // alike, or the announced state and the drawn one will differ.
  gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_CHECKED,
                              item.state == 1 ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  // Names the button by its label alone, so the check mark character in the row does not become
  // part of the name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, item.label.c_str(), -1);
  gtk_button_set_child(GTK_BUTTON(button), viewer_menu_row(item.label, item.state == 1));
  gtk_widget_add_css_class(button, "flat");
  set_menu_item_reason(button, item.reason);
  connect_menu_row(button, window, popover, item);
  return button;
}

GtkWidget* menu_entry_widget(ViewerWindow& window, GtkPopover* popover, const ViewerMenuItem& item) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), viewer_menu_row(item.label, false));
  gtk_widget_add_css_class(button, "flat");
  set_menu_item_reason(button, item.reason);
  connect_menu_row(button, window, popover, item);
  return button;
}

void viewer_menu_shown(GtkWidget* popover, gpointer data) {
  // If the window is gone, the popover just shows the rows it had.
  if (std::shared_ptr<ViewerWindow> window = glib::unbox<std::weak_ptr<ViewerWindow>>(data).lock()) {
    rebuild_viewer_menu(*window, GTK_POPOVER(popover));
  }
}

}  // namespace

GtkWidget* viewer_menu_row(const std::string& label, bool checked) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kMenuRowSpacing);
  GtkWidget* mark = gtk_label_new(checked ? "\u2713" : "");
  gtk_widget_set_size_request(mark, kMenuMarkWidth, -1);
  gtk_box_append(GTK_BOX(row), mark);
  GtkWidget* text = gtk_label_new(label.c_str());
  gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_box_append(GTK_BOX(row), text);
  return row;
}

// Here box is both the container for the widgets and the page that submenu back rows return to,
// while popover serves to find the stack and to close the menu after a click. Items are appended
// in order, so calling this on a filled box adds to it.
void viewer_menu(ViewerWindow& window, GtkWidget* box, GtkPopover* popover, const std::vector<ViewerMenuItem>& items) {
  for (const ViewerMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case ViewerMenuItem::Kind::Submenu: widget = menu_submenu_widget(window, popover, box, item); break;
      case ViewerMenuItem::Kind::Toggle: widget = menu_toggle_widget(window, popover, item); break;
      case ViewerMenuItem::Kind::Entry: widget = menu_entry_widget(window, popover, item); break;
      case ViewerMenuItem::Kind::Separator:
        widget = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_widget_set_margin_top(widget, kMenuSeparatorMargin);
        gtk_widget_set_margin_bottom(widget, kMenuSeparatorMargin);
        break;
    }
    gtk_box_append(GTK_BOX(box), widget);
  }
}

void rebuild_viewer_menu(ViewerWindow& window, GtkPopover* popover) {
  // A closed window keeps its old rows, and its link is not asked for items.
  if (window.closed()) return;
  GtkWidget* box = window.menu_box();
  if (GtkStack* pages = menu_pages(popover)) {
    // Turns to the top page before the others are removed, so the visible page is never one being
    // taken away and the menu opens at the top.
    gtk_stack_set_visible_child(pages, box);
    // Collected first, because removing a page during the walk would cut the sibling chain the
    // loop follows.
    std::vector<GtkWidget*> old_pages;
    for (GtkWidget* page = gtk_widget_get_first_child(GTK_WIDGET(pages)); page; page = gtk_widget_get_next_sibling(page)) {
      if (page != box) old_pages.push_back(page);
    }
    // Dropping a page also drops its rows and their closure data. Without this, each showing would
    // add another set of submenu pages.
    for (GtkWidget* page : old_pages) gtk_stack_remove(pages, page);
  }
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
  // The window pointer may be null, which counts as not full screen.
  const bool full_screen = window.window() && gtk_window_is_fullscreen(window.window());
  viewer_menu(window, box, popover, window.link().menu_items(window.title(), full_screen));
}

GtkWidget* viewer_menu_page(GtkPopover* popover) {
  GtkStack* pages = menu_pages(popover);
  // The page now on view, or the popover's own child when there is no stack, which may be null.
  return pages ? gtk_stack_get_visible_child(pages) : gtk_popover_get_child(popover);
}

void attach_viewer_menu(ViewerWindow& window, GtkPopover* popover) {
  GtkWidget* pages = gtk_stack_new();
  // With both homogeneous settings off, the popover fits the visible page and not the largest one.
  gtk_stack_set_hhomogeneous(GTK_STACK(pages), FALSE);
  gtk_stack_set_vhomogeneous(GTK_STACK(pages), FALSE);
  gtk_stack_set_interpolate_size(GTK_STACK(pages), TRUE);
  gtk_stack_set_transition_type(GTK_STACK(pages), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  // The menu box must have no parent yet. It is the one page that rebuild_viewer_menu empties and
  // keeps, while the submenu pages come and go.
  gtk_stack_add_child(GTK_STACK(pages), window.menu_box());
  gtk_popover_set_child(popover, pages);
  gtk_widget_add_css_class(GTK_WIDGET(popover), kViewerPopoverClass);
  // Filled once now, so the popover has its rows before it is first shown; the "show" handler
  // renews them from then on. The stack must already be the popover's child, or the submenus would
  // get no pages.
  rebuild_viewer_menu(window, popover);
  g_signal_connect_data(popover, "show", G_CALLBACK(viewer_menu_shown),
                        glib::box(window.weak_from_this()),
                        glib::destroy_boxed_closure_data<std::weak_ptr<ViewerWindow>>, GConnectFlags(0));
}

}  // namespace corvanta::app::native
