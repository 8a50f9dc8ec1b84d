#include "src/app/native/viewer_menu.hpp"

#include <memory>

#include "src/app/native/viewer_window.hpp"

namespace corvanta::app::native {

namespace {

namespace row_kind = viewer::menu_command_kind;
using viewer::ViewerMenuItem;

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
  for (GtkWidget* up = gtk_widget_get_parent(GTK_WIDGET(button)); up; up = gtk_widget_get_parent(up)) {
    if (GTK_IS_POPOVER(up)) gtk_popover_popdown(GTK_POPOVER(up));
  }
  if (glib::ObjectPtr<GtkWidget> popover = row->popover.get()) gtk_popover_popdown(GTK_POPOVER(popover.get()));
  std::shared_ptr<ViewerWindow> window = row->window.lock();
  if (!window || window->closed()) return;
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
  if (!reason) return;
  gtk_widget_set_tooltip_text(widget, reason->c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, reason->c_str(), -1);
}

void connect_menu_row(GtkWidget* button, ViewerWindow& window, GtkPopover* popover, const ViewerMenuItem& item) {
  gpointer data = glib::box(MenuRowData{.command = item.command.packed(),
                                        .popover = vyx::host::WeakWidget(GTK_WIDGET(popover)),
                                        .window = window.weak_from_this()});
  g_signal_connect_data(button, "clicked", G_CALLBACK(menu_row_clicked), data,
                        glib::destroy_boxed_closure_data<MenuRowData>, GConnectFlags(0));
}

GtkWidget* menu_submenu_widget(ViewerWindow& window, GtkPopover* popover, const ViewerMenuItem& item) {
  GtkWidget* button = gtk_menu_button_new();
  GtkWidget* row = viewer_menu_row(item.label, false);
  gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("pan-end-symbolic"));
  gtk_menu_button_set_child(GTK_MENU_BUTTON(button), row);
  // GTK centres a menu button's content in a box of its own; a menu row
  // reads from the start like the plain entries.
  if (GtkWidget* holder = gtk_widget_get_parent(row)) gtk_widget_set_halign(holder, GTK_ALIGN_FILL);
  gtk_menu_button_set_direction(GTK_MENU_BUTTON(button), GTK_ARROW_RIGHT);
  gtk_widget_add_css_class(button, "flat");
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, item.label.c_str(), -1);
  set_menu_item_reason(button, item.reason);
  GtkWidget* submenu = gtk_popover_new();
  gtk_popover_set_has_arrow(GTK_POPOVER(submenu), FALSE);
  gtk_popover_set_position(GTK_POPOVER(submenu), GTK_POS_RIGHT);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(box, kViewerMenuClass);
  gtk_popover_set_child(GTK_POPOVER(submenu), box);
  viewer_menu(window, box, popover, item.items);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), submenu);
  return button;
}

GtkWidget* menu_toggle_widget(ViewerWindow& window, GtkPopover* popover, const ViewerMenuItem& item) {
  const bool choice = item.command.kind == row_kind::kSelectDisplay || item.command.kind == row_kind::kChooseQuality;
  GtkWidget* button = GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "accessible-role",
                                              choice ? GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO
                                                     : GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX,
                                              nullptr));
  gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_CHECKED,
                              item.state == 1 ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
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

void viewer_menu(ViewerWindow& window, GtkWidget* box, GtkPopover* popover, const std::vector<ViewerMenuItem>& items) {
  for (const ViewerMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case ViewerMenuItem::Kind::Submenu: widget = menu_submenu_widget(window, popover, item); break;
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
  if (window.closed()) return;
  GtkWidget* box = window.menu_box();
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
  const bool full_screen = window.window() && gtk_window_is_fullscreen(window.window());
  viewer_menu(window, box, popover, window.link().menu_items(window.title(), full_screen));
}

void attach_viewer_menu(ViewerWindow& window, GtkPopover* popover) {
  rebuild_viewer_menu(window, popover);
  g_signal_connect_data(popover, "show", G_CALLBACK(viewer_menu_shown),
                        glib::box(window.weak_from_this()),
                        glib::destroy_boxed_closure_data<std::weak_ptr<ViewerWindow>>, GConnectFlags(0));
}

}  // namespace corvanta::app::native
