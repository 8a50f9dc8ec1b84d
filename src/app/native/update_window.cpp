/*
 * Keeps one GTK window in step with the update state. update_dialog_window compares a fresh
 * snapshot with ui.shown_view, stores the new one before building anything, and then either swaps
 * the window's content or destroys the window and lets open_update_window build its successor.
 * update_window picks a page by the variant's alternative, and the page's buttons come from
 * make_update_buttons. A button carries only its label, which dispatch_update_button turns into a
 * controller call or a service message, and the outcome reaches the widgets at a later refresh.
 * Click and close handlers hold UpdateUi weakly, so widgets do not keep it alive.
 */
#include "src/app/native/update_window.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/update/update_window_model.hpp"
#include "src/app/native/app_logo.hpp"
#include "src/app/native/dialog_chrome.hpp"
#include "src/app/native/release_notes_view.hpp"
#include "src/app/native/update_css.hpp"

namespace corvanta::app::native {

namespace {

namespace upview = update::update_view;

constexpr int kUpdateLogoSize = 64;
constexpr int kMessagePageMinWidth = 228;
constexpr int kProgressPageWidth = 400;
constexpr int kAskPageWidth = 488;
constexpr int kAvailablePageWidth = 462;

// Closure data of one button, freed together with its signal connection. The label is an owned
// string because the table it comes from is a local of make_update_buttons and is gone by the time
// of a click.
struct UpdateButtonClick {
  WeakUpdateUi ui;
  std::string label;
};

struct UpdateWindowClose {
  WeakUpdateUi ui;
  // Variant index of the view the window was opened for. It stays right when download progress
  // replaces the content, since both views are then the same alternative.
  size_t shown = 0;
};

// The tooltip and the accessible description; an empty reason clears both.
void set_update_reason(GtkWidget* widget, std::string_view reason) {
  // GTK wants null-terminated strings, which a string_view does not promise, hence the copy.
  const std::string text(reason);
  gtk_widget_set_tooltip_text(widget, text.empty() ? nullptr : text.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str(), -1);
}

void on_update_button_clicked(GtkButton* button, gpointer data) {
  const auto& click = glib::unbox<UpdateButtonClick>(data);
  // The lock holds the UI for the whole handler, so it cannot go away during the dispatch.
  std::shared_ptr<UpdateUi> ui = click.ui.lock();
  if (!ui) return;
  dispatch_update_button(*ui, click.label);
  // Read after the dispatch, so it sees the state this very click produced. If no answer is
  // pending, the button stays usable and can be clicked again.
  if (!update::is_answer_label(click.label) || !ui->controller->read()->answer_pending) return;
  // Greys the clicked button at once. The other answer button follows at the next refresh, through
  // sync_answer_buttons.
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
  set_update_reason(GTK_WIDGET(button), update::kSavingPreferencesText);
}

gboolean on_update_window_close_request(GtkWindow*, gpointer data) {
  const auto& close = glib::unbox<UpdateWindowClose>(data);
  if (std::shared_ptr<UpdateUi> ui = close.ui.lock()) {
    // The service hears of the close only if the controller reports that dismissing this view
    // calls for a cancel.
    if (ui->controller->dismiss_update_state(close.shown)) ui->service->post(update::update_message::Cancel{});
  }
  // FALSE lets GTK go on with its default handling, which destroys the window.
  return FALSE;
}

// Visits the tree depth first, the widget before its children.
void visit_update_widgets(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit, bool skip_header_bars) {
  // Returning here prunes the whole subtree, so the buttons inside a header bar are skipped along
  // with the bar.
  if (skip_header_bars && GTK_IS_HEADER_BAR(widget)) return;
  visit(widget);
  // The next sibling is read after the child's visit, so a visitor must not remove or move
  // widgets. The visitors here only read them or change sensitivity, tooltip and description.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    visit_update_widgets(child, visit, skip_header_bars);
  }
}

GtkWidget* update_wrapped_label(std::string_view text, std::initializer_list<const char*> classes) {
  GtkWidget* label = gtk_label_new(std::string(text).c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  // One character: the label wraps at the width of its box.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  for (const char* css_class : classes) gtk_widget_add_css_class(label, css_class);
  return label;
}

GtkWidget* update_centred_label(std::string_view text, std::initializer_list<const char*> classes, int bottom) {
  GtkWidget* label = update_wrapped_label(text, classes);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
  // Justification centres the wrapped lines against each other, while the xalign above centres the
  // block in the label. Text of several lines needs both.
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_bottom(label, bottom);
  return label;
}

void append_update_widgets(GtkWidget* box, const std::vector<GtkWidget*>& widgets) {
  // The box takes over the new widget's floating reference. The vector holds bare pointers, so a
  // widget that is never appended has no owner.
  for (GtkWidget* widget : widgets) gtk_box_append(GTK_BOX(box), widget);
}

GtkWidget* update_framed_page(GtkWidget* content, int width) {
  GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  // A size request leaves out margins, so the two side margins of 20 are taken off first: for a
  // width of 400 the frame asks for 360, and 360 + 20 + 20 gives 400 again. Change the 40 together
  // with the margins.
  gtk_widget_set_size_request(frame, width - 40, -1);
  gtk_widget_set_margin_top(frame, 20);
  gtk_widget_set_margin_bottom(frame, 20);
  gtk_widget_set_margin_start(frame, 20);
  gtk_widget_set_margin_end(frame, 20);
  GtkWidget* logo = app_logo_image(kUpdateLogoSize);
  gtk_widget_set_valign(logo, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(frame), logo);
  // The content takes all the width that the logo and the spacing leave over.
  gtk_widget_set_hexpand(content, TRUE);
  gtk_box_append(GTK_BOX(frame), content);
  return frame;
}

GtkWidget* update_message_page(std::string_view title, std::string_view text, const std::vector<GtkWidget*>& buttons) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(page, kMessagePageMinWidth, -1);
  gtk_widget_set_margin_top(page, 20);
  gtk_widget_set_margin_bottom(page, 16);
  gtk_widget_set_margin_start(page, 16);
  gtk_widget_set_margin_end(page, 16);
  GtkWidget* logo = app_logo_image(kUpdateLogoSize);
  gtk_widget_set_margin_bottom(logo, 12);
  gtk_box_append(GTK_BOX(page), logo);
  gtk_box_append(GTK_BOX(page), update_centred_label(title, {"u-title"}, 6));
  gtk_box_append(GTK_BOX(page), update_centred_label(text, {}, 16));
  // The page is a vertical box, so several buttons stack under each other here instead of standing
  // in a row.
  append_update_widgets(page, buttons);
  return page;
}

// The pulse holds the bar weakly and ends with it.
void start_progress_pulse(GtkWidget* bar) {
  // The first step is made by hand, as the timer fires only after a full interval.
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
  // Nothing cancels this timer when a page is replaced. The next tick finds the bar gone and
  // returns G_SOURCE_REMOVE, and GLib then frees the boxed weak reference through the destroy
  // function.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kProgressPulseMs,
      [](gpointer data) -> gboolean {
        glib::ObjectPtr<GtkWidget> live = glib::unbox<vyx::host::WeakWidget>(data).get();
        if (!live) return G_SOURCE_REMOVE;
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(live.get()));
        return G_SOURCE_CONTINUE;
      },
      glib::box(vyx::host::WeakWidget(bar)), glib::destroy_boxed<vyx::host::WeakWidget>);
}

// Without a fraction the bar is indeterminate.
GtkWidget* update_progress_page(std::string_view title, std::optional<double> fraction, std::string_view caption,
                                const std::vector<GtkWidget*>& buttons) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_append(GTK_BOX(page), update_wrapped_label(title, {"u-title"}));
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_box_append(GTK_BOX(page), bar);
  if (fraction) {
    // Keeps the value in the range the bar accepts: with 120 of 100 bytes received, 1.2 becomes
    // 1.0.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(*fraction, 0.0, 1.0));
  } else {
    start_progress_pulse(bar);
  }
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // The caption expands even when it is empty, and that is what pushes the buttons to the end of
  // the row.
  gtk_box_append(GTK_BOX(row), update_wrapped_label(caption, {"u-secondary"}));
  append_update_widgets(row, buttons);
  gtk_box_append(GTK_BOX(page), row);
  return update_framed_page(page, kProgressPageWidth);
}

GtkWidget* ask_checks_page(UpdateUi& ui, const update::UpdateViewState& view) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_append(GTK_BOX(page), update_wrapped_label(update::kAskChecksTitle, {"u-title"}));
  gtk_box_append(GTK_BOX(page), update_wrapped_label(update::kAskChecksText, {}));
  // These go above the button row, since they only explain choices that cannot be made now.
  append_update_widgets(page, make_unavailable_options(view));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  gtk_widget_set_margin_top(row, 12);
  append_update_widgets(row, make_update_buttons(ui, view));
  gtk_box_append(GTK_BOX(page), row);
  return update_framed_page(page, kAskPageWidth);
}

GtkWidget* available_page(UpdateUi& ui, const update::UpdateViewState& view) {
  // std::get throws if the view holds another alternative, so this page may be built only for
  // Available. update_window calls it from that branch alone.
  const auto& available = std::get<upview::Available>(view);
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_append(GTK_BOX(page), update_wrapped_label(update::kAvailableTitle, {"u-title"}));
  gtk_box_append(GTK_BOX(page),
                 update_wrapped_label(update::available_text(available.version, available.installed), {}));
  GtkWidget* notes = gtk_scrolled_window_new();
  // The notes never scroll sideways, so their width counts towards the page's. Long notes scroll
  // vertically.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(notes), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(notes, TRUE);
  gtk_widget_add_css_class(notes, kUpdateNotesClass);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(notes), release_notes_view(available.notes, ui.notes_link_opener));
  gtk_box_append(GTK_BOX(page), notes);
  append_update_widgets(page, make_unavailable_options(view));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_top(row, 4);
  std::vector<GtkWidget*> buttons = make_update_buttons(ui, view);
  for (size_t i = 0; i < buttons.size(); ++i) {
    gtk_box_append(GTK_BOX(row), buttons[i]);
    // The spacer after the first button splits the row: of three buttons, the first stays at the
    // start and the other two move to the end.
    if (i == 0) {
      GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_hexpand(spacer, TRUE);
      gtk_box_append(GTK_BOX(row), spacer);
    }
  }
  gtk_box_append(GTK_BOX(page), row);
  return update_framed_page(page, kAvailablePageWidth);
}

// Steps of a new window: chrome from the view's row of the table, the close
// request dismissing the view, the default button and the focus.
void open_update_window(UpdateUi& ui) {
  // Expects ui.shown_view to hold the new view already, because the properties, the content and
  // the index for the close handler are all taken from it.
  const update::UpdateWindowProps props = update::update_window_props(ui.shown_view);
  GtkWindow* window = build_dialog_window(ui, std::string(props.title).c_str(), update_window(ui, ui.shown_view));
  gtk_window_set_resizable(window, props.resizable);
  if (props.default_size) gtk_window_set_default_size(window, props.default_size->first, props.default_size->second);
  gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(gtk_window_get_titlebar(window)), props.close_button);
  g_signal_connect_data(window, "close-request", G_CALLBACK(on_update_window_close_request),
                        glib::box(UpdateWindowClose{ui.weak_from_this(), ui.shown_view.index()}),
                        glib::destroy_boxed_closure_data<UpdateWindowClose>, GConnectFlags(0));
  // Null when no button carries the default class. The window then has no default widget, and the
  // focus falls back to the last usable button below.
  GtkWidget* default_button = find_default_button(GTK_WIDGET(window));
  gtk_window_set_default_widget(window, default_button);
  gtk_window_present(window);
  if (GtkWidget* focus = default_button ? default_button : last_sensitive_button(GTK_WIDGET(window))) {
    gtk_widget_grab_focus(focus);
  }
  // From here on, refreshes find the window through this reference.
  ui.update_window.set(GTK_WIDGET(window));
}

}  // namespace

void update_dialog_window(UpdateUi& ui) {
  refresh_check_action(ui);
  glib::ObjectPtr<GtkWidget> window = ui.update_window.get();
  // The window still shows the view of the last refresh, so the test uses shown_view and not the
  // newer snapshot taken below.
  if (window && update::view_is<upview::AskAutomaticChecks>(ui.shown_view)) {
    const bool pending = ui.controller->read()->answer_pending;
    sync_answer_buttons(gtk_window_get_child(GTK_WINDOW(window.get())), pending);
  }
  update::UpdateViewState snapshot = ui.controller->update_view_snapshot();
  const uint64_t present_requests = ui.controller->read()->present_requests;
  // The count is compared, not a flag, so several requests between two refreshes raise the window
  // once: seen 3 and now 5 gives one present. It is marked as seen even without a window to raise.
  if (present_requests != ui.seen_present_requests) {
    ui.seen_present_requests = present_requests;
    if (window) gtk_window_present(GTK_WINDOW(window.get()));
  }
  // An unchanged view ends the refresh, so a window the user closed is not reopened for the same
  // view.
  if (snapshot == ui.shown_view) return;
  // The snapshot is moved from here. The code below must use ui.shown_view for the new view and
  // previous for the old one.
  const update::UpdateViewState previous = std::exchange(ui.shown_view, std::move(snapshot));
  // Without this case each progress step would destroy and reopen the window. It needs a live
  // window; otherwise control falls through and a new one is opened.
  if (window && update::view_is<upview::Downloading>(previous) && update::view_is<upview::Downloading>(ui.shown_view)) {
    // The progress moves inside the same window.
    GtkWidget* content = update_window(ui, ui.shown_view);
    gtk_widget_add_css_class(content, kDialogBodyClass);
    gtk_window_set_child(GTK_WINDOW(window.get()), content);
    return;
  }
  // gtk_window_destroy does not emit "close-request", so replacing the window does not run the
  // close handler and does not dismiss the view that has just arrived.
  if (window) gtk_window_destroy(GTK_WINDOW(window.get()));
  // Cleared before the Idle return, so that no later refresh works on the destroyed window.
  ui.update_window.set(nullptr);
  if (update::view_is<upview::Idle>(ui.shown_view)) return;
  open_update_window(ui);
}

GtkWidget* update_window(UpdateUi& ui, const update::UpdateViewState& view) {
  return std::visit(
      [&](const auto& shown) -> GtkWidget* {
        using V = std::decay_t<decltype(shown)>;
        if constexpr (std::is_same_v<V, upview::AskAutomaticChecks>) {
          return ask_checks_page(ui, view);
        } else if constexpr (std::is_same_v<V, upview::Checking>) {
          return update_progress_page(update::kCheckingTitle, std::nullopt, "", make_update_buttons(ui, view));
        } else if constexpr (std::is_same_v<V, upview::UpToDate>) {
          return update_message_page(update::kUpToDateTitle, update::up_to_date_text(shown.installed),
                                     make_update_buttons(ui, view));
        } else if constexpr (std::is_same_v<V, upview::Available>) {
          return available_page(ui, view);
        } else if constexpr (std::is_same_v<V, upview::Downloading>) {
          // A total of 0 gives 0.0 and avoids the division; 50 of 200 gives 0.25. The bar
          // therefore stays determinate while the size is unknown.
          const double fraction =
              shown.total == 0 ? 0.0 : static_cast<double>(shown.received) / static_cast<double>(shown.total);
          return update_progress_page(update::kDownloadingTitle, fraction,
                                      update::format_transfer_progress(shown.received, shown.total),
                                      make_update_buttons(ui, view));
        } else if constexpr (std::is_same_v<V, upview::ReadyToInstall>) {
          return update_progress_page(update::kReadyToInstallTitle, 1.0, "", make_update_buttons(ui, view));
        } else if constexpr (std::is_same_v<V, upview::Installing>) {
          // No fraction makes the bar pulse, and the empty list leaves this page without buttons.
          return update_progress_page(update::kInstallingTitle, std::nullopt, "", {});
        } else if constexpr (std::is_same_v<V, upview::Failed>) {
          return update_message_page(update::kFailedTitle, shown.message, make_update_buttons(ui, view));
        } else {
          // An empty box for the remaining alternatives, Idle among them. The refresh closes the
          // window on Idle before it would ask for content.
          return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        }
      },
      view);
}

// Only the label decides what happens, so a label whose effect is None does nothing. Results of
// the start calls are dropped, as the window learns the outcome from the next snapshot.
void dispatch_update_button(UpdateUi& ui, std::string_view label) {
  update::UpdateController& controller = *ui.controller;
  switch (update::update_button_effect(label)) {
    case update::UpdateButtonEffect::ClearResult:
      controller.clear_update_result();
      break;
    case update::UpdateButtonEffect::CancelJob:
      // The controller goes first, and the service gets the message only if the controller says
      // there is something to cancel.
      if (controller.cancel_update_job()) ui.service->post(update::update_message::Cancel{});
      break;
    case update::UpdateButtonEffect::StartDownload:
      (void)controller.start_download();
      break;
    case update::UpdateButtonEffect::StartInstall:
      (void)controller.start_install();
      break;
    case update::UpdateButtonEffect::EnableAutomaticChecks:
    case update::UpdateButtonEffect::DisableAutomaticChecks: {
      // Both answers share this case, so the effect is looked up again to tell yes from no.
      const bool enabled = update::update_button_effect(label) == update::UpdateButtonEffect::EnableAutomaticChecks;
      // A refused answer leaves the question as it is.
      if (auto answer = controller.prepare_automatic_checks_answer(enabled, update::update_clock_now())) {
        ui.service->post(update::update_message::Answer{std::move(*answer)});
      }
      break;
    }
    case update::UpdateButtonEffect::None:
      break;
  }
}

std::vector<GtkWidget*> make_update_buttons(UpdateUi& ui, const update::UpdateViewState& view) {
  const update::UpdateButtons table = update::update_buttons(view);
  std::vector<GtkWidget*> buttons;
  for (std::string_view label : table.labels) {
    GtkWidget* button = gtk_button_new_with_label(std::string(label).c_str());
    // The class is more than styling: find_default_button looks for it to choose the window's
    // default widget and first focus.
    if (table.default_label == label) gtk_widget_add_css_class(button, kUpdateDefaultClass);
    // An unavailable button gets no click handler at all, only the reason, so making it sensitive
    // later would not make it work.
    if (std::optional<std::string_view> reason = update::unavailable_reason(view, label)) {
      gtk_widget_set_sensitive(button, FALSE);
      set_update_reason(button, *reason);
    } else {
      g_signal_connect_data(button, "clicked", G_CALLBACK(on_update_button_clicked),
                            glib::box(UpdateButtonClick{ui.weak_from_this(), std::string(label)}),
                            glib::destroy_boxed_closure_data<UpdateButtonClick>, GConnectFlags(0));
    }
    buttons.push_back(button);
  }
  return buttons;
}

std::vector<GtkWidget*> make_unavailable_options(const update::UpdateViewState& view) {
  const std::vector<std::string_view> labels = update::update_buttons(view).labels;
  std::vector<GtkWidget*> options;
  for (const update::UnavailableOption& option : update::unavailable_options(view)) {
    // An option that is also a button already shows its reason there, so it is left out here and
    // does not appear twice.
    if (std::find(labels.begin(), labels.end(), option.label) != labels.end()) continue;
    GtkWidget* check = gtk_check_button_new_with_label(std::string(option.label).c_str());
    gtk_check_button_set_active(GTK_CHECK_BUTTON(check), FALSE);
    gtk_widget_set_sensitive(check, FALSE);
    set_update_reason(check, option.reason);
    options.push_back(check);
  }
  return options;
}

GtkWidget* find_default_button(GtkWidget* widget) {
  GtkWidget* found = nullptr;
  visit_update_widgets(
      widget,
      [&](GtkWidget* candidate) {
        // The walk cannot stop early, so the check on found is what keeps the first match. Without
        // it the last marked button would win.
        if (!found && GTK_IS_BUTTON(candidate) && gtk_widget_has_css_class(candidate, kUpdateDefaultClass)) {
          found = candidate;
        }
      },
      false);
  return found;
}

GtkWidget* last_sensitive_button(GtkWidget* widget) {
  GtkWidget* last = nullptr;
  visit_update_widgets(
      widget,
      [&](GtkWidget* candidate) {
        // Each match overwrites the one before, so the last in tree order remains, or null if
        // there is none. Header bars are skipped to keep the focus off the title buttons.
        if (GTK_IS_BUTTON(candidate) && gtk_widget_get_sensitive(candidate)) last = candidate;
      },
      true);
  return last;
}

void sync_answer_buttons(GtkWidget* widget, bool pending) {
  const std::string_view reason = pending ? update::kSavingPreferencesText : std::string_view();
  visit_update_widgets(
      widget,
      [&](GtkWidget* candidate) {
        if (!GTK_IS_BUTTON(candidate)) return;
        const char* label = gtk_button_get_label(GTK_BUTTON(candidate));
        // Buttons without a text label, such as those with an icon, return null and are passed
        // over.
        if (!label || !update::is_answer_label(label)) return;
        const char* tooltip = gtk_widget_get_tooltip_text(candidate);
        // This runs at every refresh while the question is shown, so buttons already in the wanted
        // state are left untouched. With pending true, that means insensitive and carrying the
        // saving text.
        if (gtk_widget_get_sensitive(candidate) == !pending && std::string_view(tooltip ? tooltip : "") == reason) return;
        gtk_widget_set_sensitive(candidate, !pending);
        set_update_reason(candidate, reason);
      },
      false);
}

}  // namespace corvanta::app::native
