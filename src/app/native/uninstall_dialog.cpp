/*
 * Shows the workflow's uninstall state as a modal window and sends the user's choices back as
 * one-byte codes. The menu action, the close button and the buttons with an action never change
 * the content themselves: they call the sink, and whatever state follows comes back through
 * uninstall_dialog, which rebuilds the content or closes the window when there is no screen to
 * show. The handlers hold the dialog record weakly, so whoever keeps the pointer from
 * install_uninstall_action decides how long the window lives. That record must be owned by a
 * shared_ptr.
 */
#include "src/app/native/uninstall_dialog.hpp"

#include <algorithm>

#include "core/update/uninstall_screen.hpp"
#include "src/app/native/dialog_chrome.hpp"
#include "src/app/native/update_css.hpp"
#include "src/app/workflow/workflow_handle.hpp"

namespace corvanta::app::native {

namespace {

using WeakUninstallDialog = std::weak_ptr<UninstallDialog>;

constexpr const char* kUninstallActionName = "uninstall";
constexpr const char* kUninstallDetailedAction = "app.uninstall";
constexpr const char* kQuitDetailedAction = "app.quit";
constexpr int kUninstallSpacing = 8;
constexpr int kUninstallMargin = 20;
constexpr int kSpinnerSpacing = 10;
constexpr int kButtonRowTopMargin = 12;

// The window and the last view are touched by one caller at a time; a
// second one while the first runs is a broken invariant.
class UninstallDialogUse {
 public:
  explicit UninstallDialogUse(UninstallDialog& dialog) : dialog_(dialog) {
    // g_error ends the process, so a nested use never reaches the destructor that would clear the
    // flag under the outer one.
    if (dialog_.in_use) g_error("The uninstall dialog was used re-entrantly");
    dialog_.in_use = true;
  }
  ~UninstallDialogUse() { dialog_.in_use = false; }
  UninstallDialogUse(const UninstallDialogUse&) = delete;
  UninstallDialogUse& operator=(const UninstallDialogUse&) = delete;

 private:
  UninstallDialog& dialog_;
};

// A strong pointer here would let the window's own buttons keep the dialog alive, and
// ~UninstallDialog, which destroys that window, would not run while the window exists.
struct UninstallButtonTarget {
  WeakUninstallDialog dialog;
  uint8_t code = 0;
};

void send_uninstall_action(UninstallDialog& dialog, update::UninstallAction action) {
  if (dialog.sink) dialog.sink(static_cast<uint8_t>(action));
}

void on_uninstall_activated(GSimpleAction*, GVariant*, gpointer data) {
  std::shared_ptr<UninstallDialog> dialog = glib::unbox<WeakUninstallDialog>(data).lock();
  if (!dialog) return;
  // Held across the sink call as well: a sink that led straight back into uninstall_dialog would
  // trip the guard.
  UninstallDialogUse use(*dialog);
  if (glib::ObjectPtr<GtkWidget> window = dialog->window.get()) {
    gtk_window_present(GTK_WINDOW(window.get()));
  } else {
    send_uninstall_action(*dialog, update::UninstallAction::Open);
  }
}

// Takes no UninstallDialogUse, since it touches neither the window nor the last view; the locked
// pointer keeps the dialog alive while the sink runs.
void on_uninstall_button_clicked(GtkButton*, gpointer data) {
  auto& target = glib::unbox<UninstallButtonTarget>(data);
  if (std::shared_ptr<UninstallDialog> dialog = target.dialog.lock(); dialog && dialog->sink) dialog->sink(target.code);
}

bool menu_section_has_action(GMenuModel* section, const char* action) {
  for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
    char* name = nullptr;
    // Leaves name null when the item has no action of string type; otherwise the string is a copy
    // to free before returning.
    g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &name);
    const bool found = name && std::string_view(name) == action;
    g_free(name);
    if (found) return true;
  }
  return false;
}

// Before the section that quits, which stays last.
void insert_uninstall_section(GMenu* menu) {
  glib::ObjectPtr<GMenu> section(g_menu_new());
  g_menu_append(section.get(), std::string(update::kUninstallMenuLabel).c_str(), kUninstallDetailedAction);
  // Starts as the end of the menu, the place taken when no section quits. With three sections and
  // app.quit in the one at index 2, the new section goes in at 2 and the quitting one moves to 3.
  int position = g_menu_model_get_n_items(G_MENU_MODEL(menu));
  for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(menu)); ++i) {
    glib::ObjectPtr<GMenuModel> existing(g_menu_model_get_item_link(G_MENU_MODEL(menu), i, G_MENU_LINK_SECTION));
    if (existing && menu_section_has_action(existing.get(), kQuitDetailedAction)) {
      position = i;
      break;
    }
  }
  g_menu_insert_section(menu, position, nullptr, G_MENU_MODEL(section.get()));
}

const char* uninstall_text_class(update::ScreenTextStyle style) {
  switch (style) {
    case update::ScreenTextStyle::Title:
      return "u-title";
    case update::ScreenTextStyle::Secondary:
      return "u-secondary";
    case update::ScreenTextStyle::Plain:
      break;
  }
  return nullptr;
}

GtkSizeRequestMode blocker_list_request_mode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// The scroller's own measure asks its content's height for no particular
// width, which for labels that wrap to any width is far too tall; this asks
// it for the width the list gets, and caps it.
void measure_blocker_list(GtkWidget* holder, GtkOrientation orientation, int for_size, int* minimum, int* natural, int*,
                          int*) {
  GtkWidget* scroller = gtk_widget_get_first_child(holder);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    gtk_widget_measure(scroller, orientation, for_size, minimum, natural, nullptr, nullptr);
    return;
  }
  GtkWidget* list = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
  // A box cannot scroll by itself, so the scrolled window has wrapped it in a viewport; the list
  // to measure is inside that.
  if (GTK_IS_VIEWPORT(list)) list = gtk_viewport_get_child(GTK_VIEWPORT(list));
  int width = for_size;
  // A negative size means no width is given yet; the scroller's natural width stands in for it.
  if (width < 0) gtk_widget_measure(scroller, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
  int list_height = 0;
  // Minimum and natural height end up equal, so the holder asks for no less than the list's height
  // or the cap, whichever is smaller; above the cap the scroller takes over.
  gtk_widget_measure(list, GTK_ORIENTATION_VERTICAL, width, nullptr, &list_height, nullptr, nullptr);
  *minimum = *natural = std::min(list_height, kUninstallListMaxHeight);
}

void allocate_blocker_list(GtkWidget* holder, int width, int height, int baseline) {
  gtk_widget_allocate(gtk_widget_get_first_child(holder), width, height, baseline, nullptr);
}

// The blockers come from the helper: however many there are, the list
// scrolls rather than pushing the buttons off the screen.
GtkWidget* uninstall_blocker_list(const std::vector<std::string>& lines) {
  GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, kUninstallSpacing);
  for (const std::string& line : lines) gtk_box_append(GTK_BOX(list), styled_label(line, nullptr));
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_layout_manager(
      holder, gtk_custom_layout_new(blocker_list_request_mode, measure_blocker_list, allocate_blocker_list));
  gtk_box_append(GTK_BOX(holder), scroller);
  return holder;
}

GtkWidget* uninstall_button_row(const std::shared_ptr<UninstallDialog>& dialog,
                                const std::vector<update::ScreenButton>& buttons) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kUninstallSpacing);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  gtk_widget_set_margin_top(row, kButtonRowTopMargin);
  for (const update::ScreenButton& spec : buttons) {
    GtkWidget* button = gtk_button_new_with_label(spec.label.c_str());
    if (spec.suggested) gtk_widget_add_css_class(button, "u-default");
    // An action goes to the workflow through the sink; a button without one quits through the
    // application's own action and sends no code.
    if (spec.action) {
      connect_action_button(GTK_BUTTON(button), dialog, static_cast<uint8_t>(*spec.action));
    } else {
      gtk_actionable_set_action_name(GTK_ACTIONABLE(button), kQuitDetailedAction);
    }
    gtk_box_append(GTK_BOX(row), button);
  }
  return row;
}

GtkWidget* uninstall_content(const std::shared_ptr<UninstallDialog>& dialog, const update::UninstallScreen& screen) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kUninstallSpacing);
  gtk_widget_set_size_request(box, kUninstallContentWidth, -1);
  gtk_widget_set_margin_top(box, kUninstallMargin);
  gtk_widget_set_margin_bottom(box, kUninstallMargin);
  gtk_widget_set_margin_start(box, kUninstallMargin);
  gtk_widget_set_margin_end(box, kUninstallMargin);
  if (screen.spinner) spinner_row(GTK_BOX(box), *screen.spinner);
  for (const update::ScreenText& line : screen.lines) {
    gtk_box_append(GTK_BOX(box), styled_label(line.text, uninstall_text_class(line.style)));
  }
  if (!screen.listed.empty()) gtk_box_append(GTK_BOX(box), uninstall_blocker_list(screen.listed));
  if (!screen.buttons.empty()) gtk_box_append(GTK_BOX(box), uninstall_button_row(dialog, screen.buttons));
  gtk_widget_add_css_class(box, kDialogBodyClass);
  return box;
}

GtkWindow* build_uninstall_window(UninstallDialog& dialog, GtkWidget* content) {
  GtkWindow* window = build_dialog_window(*dialog.shared, std::string(update::kUninstallWindowTitle).c_str(), content);
  gtk_window_set_default_size(window, kUninstallWindowWidth, -1);
  gtk_window_set_modal(window, TRUE);
  // Escape answers as the close button does: Cancel, except while removing.
  install_close_keys(window, false);
  // The weak pointer is boxed for the closure and freed with it. weak_from_this gives an empty
  // pointer unless a shared_ptr owns the dialog, and the handler would then do nothing but keep
  // the window open.
  g_signal_connect_data(window, "close-request", G_CALLBACK(uninstall_close_request),
                        glib::box(WeakUninstallDialog(dialog.weak_from_this())),
                        glib::destroy_boxed_closure_data<WeakUninstallDialog>, GConnectFlags(0));
  return window;
}

}  // namespace

// GTK keeps a toplevel alive until it is destroyed, so dropping the record alone would leave the
// window on screen. gtk_window_destroy does not emit close-request, so no Cancel is sent.
UninstallDialog::~UninstallDialog() {
  if (glib::ObjectPtr<GtkWidget> shown = window.get()) gtk_window_destroy(GTK_WINDOW(shown.get()));
}

// The slot is read at each call, so a sink made before the workflow exists starts working once the
// slot is filled; codes sent before that are dropped.
UninstallActionSink workflow_uninstall_sink(RuntimeSlot runtime) {
  return [runtime = std::move(runtime)](uint8_t code) {
    if (const std::optional<workflow::WorkflowHandle>& handle = *runtime) {
      (void)workflow::submit_workflow_command(*handle, workflow::command::RequestUninstall{code});
    }
  };
}

std::shared_ptr<UninstallDialog> install_uninstall_action(GtkApplication* application, std::shared_ptr<UpdateUi> shared,
                                                          UninstallActionSink sink) {
  // Must come before the next line, which moves shared away.
  insert_uninstall_section(shared->menu.get());
  auto dialog = std::make_shared<UninstallDialog>(std::move(shared), std::move(sink));
  glib::ObjectPtr<GSimpleAction> action(g_simple_action_new(kUninstallActionName, nullptr));
  g_signal_connect_data(action.get(), "activate", G_CALLBACK(on_uninstall_activated),
                        glib::box(WeakUninstallDialog(dialog)), glib::destroy_boxed_closure_data<WeakUninstallDialog>,
                        GConnectFlags(0));
  // request_quit looks for this action by name on the application and activates it when an
  // uninstall holds up quitting. The handler's weak pointer makes it do nothing once the returned
  // dialog is gone.
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
  return dialog;
}

void uninstall_dialog(UninstallDialog& dialog, const update::UninstallState* view) {
  UninstallDialogUse use(dialog);
  // Idle counts as no state: it closes a window that is shown and otherwise does nothing.
  if (view && std::holds_alternative<update::uninstall_state::Idle>(*view)) view = nullptr;
  if (!view && !dialog.last_shown) return;
  // An unchanged state stops here; going on would rebuild the buttons and raise the window again
  // for nothing.
  if (view && dialog.last_shown == *view) return;
  dialog.last_shown = view ? std::optional<update::UninstallState>(*view) : std::nullopt;

  glib::ObjectPtr<GtkWidget> existing = dialog.window.get();
  const std::optional<update::UninstallScreen> screen = view ? update::uninstall_screen(*view) : std::nullopt;
  if (!screen) {
    if (existing) gtk_window_destroy(GTK_WINDOW(existing.get()));
    // Cleared so that the next state with a screen builds a new window, and the menu action sends
    // Open instead of presenting the old one.
    dialog.window.set(nullptr);
    return;
  }
  GtkWidget* content = uninstall_content(dialog.shared_from_this(), *screen);
  GtkWindow* window = existing ? GTK_WINDOW(existing.get()) : nullptr;
  if (window) {
    gtk_window_set_child(window, content);
  } else {
    window = build_uninstall_window(dialog, content);
    dialog.window.set(GTK_WIDGET(window));
  }
  if (GtkWidget* titlebar = gtk_window_get_titlebar(window); titlebar && GTK_IS_HEADER_BAR(titlebar)) {
    gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(titlebar), screen->closable);
  }
  gtk_window_present(window);
}

// TRUE keeps GTK from destroying the window; it closes when uninstall_dialog finds no screen to
// show. While Removing is the last state shown, Cancel is held back; with any other state, or
// none, it is sent.
gboolean uninstall_close_request(GtkWindow*, gpointer data) {
  std::shared_ptr<UninstallDialog> dialog = glib::unbox<WeakUninstallDialog>(data).lock();
  if (!dialog) return TRUE;
  UninstallDialogUse use(*dialog);
  if (!dialog->last_shown || !std::holds_alternative<update::uninstall_state::Removing>(*dialog->last_shown)) {
    send_uninstall_action(*dialog, update::UninstallAction::Cancel);
  }
  return TRUE;
}

void connect_action_button(GtkButton* button, const std::shared_ptr<UninstallDialog>& dialog, uint8_t code) {
  g_signal_connect_data(button, "clicked", G_CALLBACK(on_uninstall_button_clicked),
                        glib::box(UninstallButtonTarget{dialog, code}),
                        glib::destroy_boxed_closure_data<UninstallButtonTarget>, GConnectFlags(0));
}

GtkWidget* styled_label(const std::string& text, const char* css_class) {
  // Plain text: what the helper reports is shown, never parsed as markup.
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // Holds down the natural width, so a long line does not widen the window; expanding and filling
  // then give the label the width that is there, and it wraps within it, inside a word if need be.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_halign(label, GTK_ALIGN_FILL);
  if (css_class) gtk_widget_add_css_class(label, css_class);
  return label;
}

void spinner_row(GtkBox* box, const std::string& text) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpinnerSpacing);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_append(GTK_BOX(row), spinner);
  gtk_box_append(GTK_BOX(row), styled_label(text, "u-title"));
  gtk_box_append(box, row);
}

}  // namespace corvanta::app::native
