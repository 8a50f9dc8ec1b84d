/*
 * Builds the application menu and links its actions to the updater. Commands travel to the service
 * as posted messages, while state changes return through the controller's listener, which
 * schedules a refresh on the main context. Callbacks that need the shared record hold it weakly
 * and do nothing once it has ended. Installation fills the record before anything reads it, and
 * posts the launch message last.
 */
#include "src/app/native/update_ui.hpp"

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "src/app/native/about_window.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/dialog_chrome.hpp"
#include "src/app/native/update_css.hpp"
#include "src/app/native/update_window.hpp"

namespace corvanta::app::native {

namespace {

constexpr const char* kMenuButtonUiKey = "corvanta-update-ui";

// The handler is boxed with the action and does not depend on the record. It is never empty,
// because the action is added only when there is one.
void on_app_quit_activated(GSimpleAction*, GVariant*, gpointer data) { glib::unbox<std::function<void()>>(data)(); }

void on_about_activated(GSimpleAction*, GVariant*, gpointer data) {
  if (std::shared_ptr<UpdateUi> ui = glib::unbox<WeakUpdateUi>(data).lock()) about_window(*ui);
}

// A check is posted only if the controller grants a request, but the update window is brought up
// to date either way.
void on_check_for_updates_activated(GSimpleAction*, GVariant*, gpointer data) {
  std::shared_ptr<UpdateUi> ui = glib::unbox<WeakUpdateUi>(data).lock();
  if (!ui) return;
  if (std::optional<update::CheckRequest> request =
          ui->controller->request_update_check(false, update::update_clock_now(), false, 0)) {
    ui->service->post(update::update_message::CheckNow{*request});
  }
  update_dialog_window(*ui);
}

// The widget the popover drew for the menu item labelled `label`, if any.
// GTK 4.8 offers a menu item no tooltip of its own; its item widget takes one
// as any widget does, and also shows it while the item is greyed.
GtkWidget* menu_item_widget(GtkWidget* widget, std::string_view label) {
  // The class is asked first because g_object_get warns about a property that does not exist, and
  // the type must be a string for `raw` to receive it.
  if (GParamSpec* text = g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "text");
      text && text->value_type == G_TYPE_STRING) {
    gchar* raw = nullptr;
    g_object_get(widget, "text", &raw, nullptr);
    const glib::CharPtr shown(raw);
    if (shown && std::string_view(shown.get()) == label) return widget;
  }
  // Searches depth first, so a matching parent is returned before its children are looked at.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = menu_item_widget(child, label)) return found;
  }
  return nullptr;
}

// The greyed "Check for Updates…" says why under the pointer (GTK reads the
// tooltip as the item's accessible description as well).
void show_check_reason(const UpdateUi& ui) {
  glib::ObjectPtr<GtkWidget> popover = ui.menu_popover.get();
  if (!popover) return;
  GtkWidget* item = menu_item_widget(popover.get(), kCheckForUpdatesLabel);
  if (!item) return;
  // A null text removes the tooltip, so the item loses its old reason once it is available again.
  gtk_widget_set_tooltip_text(item, ui.cached_reason ? ui.cached_reason->c_str() : nullptr);
}

// The popover arrives as the signal's data, so the menu still opens when the record is gone.
void on_app_menu_clicked(GtkButton* button, gpointer popover) {
  // The menu's items are drawn anew when the menu changes: the reason goes
  // on whatever item shows now.
  if (std::shared_ptr<UpdateUi> ui = update_ui_of(GTK_WIDGET(button))) show_check_reason(*ui);
  gtk_popover_popup(GTK_POPOVER(popover));
}

// The popover is parented to the button by hand, so it leaves with it.
void on_app_menu_button_destroy(GtkWidget*, gpointer popover) { gtk_widget_unparent(GTK_WIDGET(popover)); }

// Connected only when the theme follows the main window. A window that is not open is skipped.
void on_main_window_classes(GObject*, GParamSpec*, gpointer data) {
  std::shared_ptr<UpdateUi> ui = glib::unbox<WeakUpdateUi>(data).lock();
  if (!ui) return;
  if (glib::ObjectPtr<GtkWidget> about = ui->about_window.get()) apply_dialog_theme(*ui, GTK_WINDOW(about.get()));
  if (glib::ObjectPtr<GtkWidget> update = ui->update_window.get()) apply_dialog_theme(*ui, GTK_WINDOW(update.get()));
}

// `free_data` releases `data` when the handler is disconnected, at the latest with the action. The
// map takes its own reference to the action, so callers may drop theirs.
void add_app_action(GtkApplication* application, GSimpleAction* action, GCallback on_activate, gpointer data,
                    GClosureNotify free_data) {
  g_signal_connect_data(action, "activate", on_activate, data, free_data, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
}

// A main-context timeout that runs `tick` while the record lives.
void arm_update_timer(guint interval_ms, const std::shared_ptr<UpdateUi>& ui, void (*tick)(UpdateUi&)) {
  struct UpdateTimer {
    WeakUpdateUi ui;
    void (*tick)(UpdateUi&);
  };
  // GLib owns the boxed timer and frees it when the source goes. No source id is kept: the first
  // tick after the record's end removes the timer, which at 60000 ms can be a minute later.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, interval_ms,
      [](gpointer data) -> gboolean {
        auto& timer = glib::unbox<UpdateTimer>(data);
        std::shared_ptr<UpdateUi> live = timer.ui.lock();
        if (!live) return G_SOURCE_REMOVE;
        timer.tick(*live);
        return G_SOURCE_CONTINUE;
      },
      glib::box(UpdateTimer{ui, tick}), glib::destroy_boxed<UpdateTimer>);
}

// The menu and the windows refresh when the controller's state changed, on
// the main context: changes on other threads schedule one refresh, and
// changes while one is scheduled are folded into it.
struct UpdateRefresh {
  // Atomic because the listener may set it on another thread while the main context clears it.
  std::atomic<bool> scheduled{false};
  WeakUpdateUi ui;
};

gboolean run_update_refresh(gpointer data) {
  auto& refresh = glib::unbox<std::shared_ptr<UpdateRefresh>>(data);
  // Cleared before the refresh, so a change that arrives during it schedules another. Clearing it
  // afterwards could lose that change.
  refresh->scheduled.store(false);
  if (std::shared_ptr<UpdateUi> live = refresh->ui.lock()) refresh_update_ui(*live);
  return G_SOURCE_REMOVE;
}

// The listener captures the small refresh record, not the UpdateUi. The UpdateUi owns the
// controller, so a strong reference in the listener would form a cycle and keep both alive.
void follow_update_changes(const std::shared_ptr<UpdateUi>& ui) {
  auto refresh = std::make_shared<UpdateRefresh>();
  refresh->ui = ui;
  ui->controller->set_change_listener([refresh] {
    // exchange returns the old value: the first change gets false and schedules, a second one
    // before the refresh runs gets true and returns.
    if (refresh->scheduled.exchange(true)) return;
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where the refresh would wait behind other main loop
    // work.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_update_refresh, glib::box(refresh),
                          glib::destroy_boxed<std::shared_ptr<UpdateRefresh>>);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  });
  // Shows the state that was already there before the listener was set.
  refresh_update_ui(*ui);
}

void post_update_tick(UpdateUi& ui) { ui.service->post(update::update_message::Tick{update::update_clock_now()}); }

}  // namespace

// The listener goes first, so changes made while the windows close schedule nothing new. The
// windows need an explicit destroy because GTK holds its own reference to toplevels. The members,
// service and controller included, outlast this body.
UpdateUi::~UpdateUi() {
  if (controller) controller->set_change_listener(nullptr);
  if (glib::ObjectPtr<GtkWidget> about = about_window.get()) gtk_window_destroy(GTK_WINDOW(about.get()));
  if (glib::ObjectPtr<GtkWidget> update = update_window.get()) gtk_window_destroy(GTK_WINDOW(update.get()));
}

// The order matters: widgets first, then the record that refers to them, then the actions, the
// refresh and the timer. Actions are added to the application, which is why the menu names them
// with the "app." prefix.
AppMenu install_app_menu(GtkApplication* application, GtkWindow* main_window,
                         std::shared_ptr<update::UpdateController> controller, ThemeMode theme_mode,
                         std::function<void()> quit_handler) {
  ensure_update_css();

  glib::ObjectPtr<GMenu> menu(g_menu_new());
  glib::ObjectPtr<GMenu> first(g_menu_new());
  g_menu_append(first.get(), "About Corvanta", "app.about");
  g_menu_append(first.get(), std::string(kCheckForUpdatesLabel).c_str(), "app.check-for-updates");
  g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(first.get()));
  // Without a handler there is no quit action, no shortcut and no second section.
  if (quit_handler) {
    glib::ObjectPtr<GSimpleAction> quit(g_simple_action_new("quit", nullptr));
    add_app_action(application, quit.get(), G_CALLBACK(on_app_quit_activated), glib::box(std::move(quit_handler)),
                   glib::destroy_boxed_closure_data<std::function<void()>>);
    const char* accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(application, "app.quit", accels);
    glib::ObjectPtr<GMenu> second(g_menu_new());
    g_menu_append(second.get(), "Quit Corvanta", "app.quit");
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(second.get()));
  }

  GtkWidget* button = menu_button("Main Menu");
  // GTK makes the tooltip the description; the description tells only why
  // "Check for Updates…" is unavailable.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE,
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "", -1);
  GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(menu.get()));
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_parent(popover, button);
  g_signal_connect(button, "clicked", G_CALLBACK(on_app_menu_clicked), popover);
  g_signal_connect(button, "destroy", G_CALLBACK(on_app_menu_button_destroy), popover);

  auto ui = std::make_shared<UpdateUi>();
  // The service gets its copy of the pointer before the next line moves it away; in the other
  // order it would receive null.
  ui->service = std::make_unique<update::UpdateService>(controller);
  ui->controller = std::move(controller);
  ui->main_window.set(GTK_WIDGET(main_window));
  ui->menu_button.set(button);
  ui->menu_popover.set(popover);
  ui->menu = std::move(menu);
  ui->application = std::make_shared<WeakApplication>(application);
  ui->theme_mode = theme_mode;
  // Weak, so the button does not keep the record alive; update_ui_of reads it back.
  g_object_set_data_full(G_OBJECT(button), kMenuButtonUiKey, glib::box(WeakUpdateUi(ui)),
                         glib::destroy_boxed<WeakUpdateUi>);

  ui->check_action.reset(g_simple_action_new("check-for-updates", nullptr));
  add_app_action(application, ui->check_action.get(), G_CALLBACK(on_check_for_updates_activated),
                 glib::box(WeakUpdateUi(ui)), glib::destroy_boxed_closure_data<WeakUpdateUi>);
  glib::ObjectPtr<GSimpleAction> about(g_simple_action_new("about", nullptr));
  add_app_action(application, about.get(), G_CALLBACK(on_about_activated), glib::box(WeakUpdateUi(ui)),
                 glib::destroy_boxed_closure_data<WeakUpdateUi>);

  // Requests counted before this point start out as seen.
  ui->seen_present_requests = ui->controller->read()->present_requests;
  // Needs the check action and the menu button, both set above.
  refresh_check_action(*ui);

  follow_update_changes(ui);
  arm_update_timer(kUpdateTickMs, ui, post_update_tick);
  if (theme_mode == ThemeMode::FollowMainWindow) {
    g_signal_connect_data(main_window, "notify::css-classes", G_CALLBACK(on_main_window_classes),
                          glib::box(WeakUpdateUi(ui)), glib::destroy_boxed_closure_data<WeakUpdateUi>,
                          GConnectFlags(0));
  }
  // Posted once the listener and the timer are in place, so the changes it causes are followed.
  ui->service->post(update::update_message::Launch{update::update_clock_now()});
  return AppMenu{std::move(ui), button};
}

// A missing platform outranks a running check, and an empty explanation falls back to the fixed
// text. Only an automatic job greys the item; other job kinds leave it enabled.
void refresh_check_action(UpdateUi& ui) {
  std::optional<std::string> reason;
  if (!ui.controller->platform()) {
    const std::string& why = ui.controller->unavailable_reason();
    reason = why.empty() ? std::string(kNoUpdateFeedReason) : why;
  } else if (ui.controller->read()->job_kind == update::UpdateJobKind::Automatic) {
    reason = kBackgroundCheckReason;
  }
  // On the first call with no reason both sides are empty and nothing is touched, which fits
  // because a new GSimpleAction starts enabled.
  if (reason == ui.cached_reason) return;
  g_simple_action_set_enabled(ui.check_action.get(), !reason);
  if (glib::ObjectPtr<GtkWidget> button = ui.menu_button.get()) {
    // During an automatic check this reads "Check for Updates… unavailable: A background check for
    // updates is in progress."; without a reason the empty text clears it.
    const std::string description =
        reason ? std::string(kCheckForUpdatesLabel) + " unavailable: " + *reason : std::string();
    gtk_accessible_update_property(GTK_ACCESSIBLE(button.get()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   description.c_str(), -1);
  }
  // Stored before the next call, which takes the tooltip from cached_reason.
  ui.cached_reason = std::move(reason);
  show_check_reason(ui);
}

void refresh_update_ui(UpdateUi& ui) { update_dialog_window(ui); }

// Null both for a button that carries no record and for one whose record has ended.
std::shared_ptr<UpdateUi> update_ui_of(GtkWidget* menu_button) {
  auto* weak = static_cast<WeakUpdateUi*>(g_object_get_data(G_OBJECT(menu_button), kMenuButtonUiKey));
  return weak ? weak->lock() : nullptr;
}

}  // namespace corvanta::app::native
