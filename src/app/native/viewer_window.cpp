/*
 * Runs one remote desktop window: it builds the widgets, refreshes them from the engine's link on
 * a timer and takes them down again. GTK callbacks hold the ViewerWindow weakly, so its life
 * depends on whoever keeps the pointer that open returns. refresh turns the link's state into the
 * card, the fitted window size and the meter. Closing goes in steps: close permits it and asks
 * GTK, release cuts the link and the picture, and teardown follows once the window has left GTK's
 * toplevel list, running the hooks last.
 */
#include "src/app/native/viewer_window.hpp"

#include <charconv>
#include <utility>

#include "desktop/core/desktop_state.hpp"
#include "desktop/core/desktop_texts.hpp"
#include "desktop/platform/engine/viewer_link_actions.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/viewer_menu.hpp"
#include "src/app/native/viewer_status_card.hpp"
#include "src/app/native/viewer_window_sizing.hpp"
#include "src/app/native/window_shell.hpp"
#include "src/app/view/font_class.hpp"

namespace corvanta::app::native {

namespace {

// About 30 refreshes a second.
constexpr guint kViewerRefreshMs = 33;
// The minimum while no video has been fitted; fit_to_video later replaces this size request with
// its own.
constexpr int kViewerMinWidth = 520;
constexpr int kViewerMinHeight = 320;

// to_chars gives the shortest text that reads back as the same float and ignores the locale, so
// the CSS gets a decimal point even where numbers are written with a comma. The buffer is not
// zero-terminated, hence the end pointer.
std::string shortest_float(float value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc{} ? std::string(buffer, end) : std::string("0");
}

// The view kit's factor for light weights at `size`.
float light_weight_size(float size) {
  // t rises from 0 at size 11.5 to 1 at size 15, which moves the factor from 0.922 to 0.960. For
  // 13, t is 1.5 / 3.5 = 0.429 and the factor 0.938, giving about 12.2.
  const float t = std::clamp((size - 11.5f) / 3.5f, 0.0f, 1.0f);
  return size * (0.922f + 0.038f * t);
}

// The background and the edge reuse the text colour at 0.14 and 0.32 of its alpha. For secondary,
// whose own alpha is 0.6, that makes 0.084 and 0.192.
struct ViewerTone {
  const char* name;
  const char* colour;
  const char* background;
  const char* edge;
};

// The names become CSS classes, used by card_tone_class and the card's buttons. The first three
// colours are those of kCardTones in decimal (0x58, 0xb0, 0xc3 is 88, 176, 195), so both tables
// must change together.
constexpr ViewerTone kViewerTones[] = {
    {"teal", "rgba(88,176,195,1.000)", "rgba(88,176,195,0.140)", "rgba(88,176,195,0.320)"},
    {"amber", "rgba(221,161,93,1.000)", "rgba(221,161,93,0.140)", "rgba(221,161,93,0.320)"},
    {"red", "rgba(240,122,110,1.000)", "rgba(240,122,110,0.140)", "rgba(240,122,110,0.320)"},
    {"secondary", "rgba(235,235,245,0.600)", "rgba(235,235,245,0.084)", "rgba(235,235,245,0.192)"},
};

// The provider is installed once per display; a window without a display
// leaves it for the next one.
GtkCssProvider* installed_viewer_provider = nullptr;

// The probe serves to detect the font class. The sheet is shared, so the class found through the
// first window's widget holds for later windows too.
void install_viewer_stylesheet(GtkWidget* probe) {
  if (installed_viewer_provider) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  const std::string css = viewer_stylesheet(detect_ui_font_class(probe));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()));
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), kViewerStylePriority);
  installed_viewer_provider = provider;  // kept for the process
}

// The reference-holding callbacks' data: a weak reference to the record.
using WeakViewer = std::weak_ptr<ViewerWindow>;

// Null once the record is gone, so callers must test it. The returned pointer also keeps the
// record alive until the callback ends, even if the callback's own work drops the last other
// owner.
std::shared_ptr<ViewerWindow> viewer_of(gpointer data) { return glib::unbox<WeakViewer>(data).lock(); }

gboolean viewer_refresh_tick(gpointer data) {
  std::shared_ptr<ViewerWindow> window = viewer_of(data);
  if (!window) return G_SOURCE_REMOVE;
  window->refresh();
  // The timer outlives release: refresh returns at once on a closed window, and teardown removes
  // the source.
  return G_SOURCE_CONTINUE;
}

// TRUE stops GTK from closing the window and FALSE lets it go on. A user's first request therefore
// brings up the prompt and leaves the window open; confirming it calls close, which permits
// closing and triggers a second request that passes.
gboolean viewer_close_request(GtkWindow*, gpointer data) {
  std::shared_ptr<ViewerWindow> window = viewer_of(data);
  if (!window) return FALSE;
  if (window->close_allowed()) {
    window->release();
    return FALSE;
  }
  window->show_disconnect_prompt();
  return TRUE;
}

gboolean viewer_close_shortcut(GtkWidget*, GVariant*, gpointer data) {
  if (std::shared_ptr<ViewerWindow> window = viewer_of(data)) window->show_disconnect_prompt();
  // The key counts as handled even when the record is gone, so it goes no further.
  return TRUE;
}

gboolean viewer_fullscreen_shortcut(GtkWidget*, GVariant*, gpointer data) {
  if (std::shared_ptr<ViewerWindow> window = viewer_of(data)) window->toggle_fullscreen();
  return TRUE;
}

// Driven by the property and not by F11, so a change made by the window manager is handled the
// same way.
void viewer_fullscreen_changed(GObject*, GParamSpec*, gpointer data) {
  if (std::shared_ptr<ViewerWindow> window = viewer_of(data)) window->fullscreen_changed();
}

// What a prompt's "response" handler holds: the window, weakly, and which
// of its answers the response goes to.
struct PromptAnswer {
  WeakViewer viewer;
  // A member pointer lets one response handler serve different prompts; open_prompt chooses the
  // method.
  void (ViewerWindow::*answered)(int response);
};

// The prompt goes before its answer is carried out: "Disconnect" closes the
// window, and the prompt must not outlive it.
void viewer_prompt_response(GtkDialog* dialog, int response, gpointer data) {
  // Copied and not referenced, because dismissing the prompt destroys the dialog and can free the
  // closure data that holds the box.
  const PromptAnswer answer = glib::unbox<PromptAnswer>(data);
  std::shared_ptr<ViewerWindow> window = answer.viewer.lock();
  // A response from a dialog that is not the window's current prompt is dropped and the dialog
  // merely destroyed.
  if (!window || window->prompt() != GTK_WINDOW(dialog)) {
    gtk_window_destroy(GTK_WINDOW(dialog));
    return;
  }
  window->dismiss_prompt();
  ((*window).*answer.answered)(response);
}

void add_viewer_shortcut(GtkEventController* controller, const char* trigger, GtkShortcutFunc callback,
                         const WeakViewer& weak) {
  // The action owns the box and frees it through a one-argument destroy function; signal closures
  // need the two-argument variant used elsewhere here.
  GtkShortcutAction* action = gtk_callback_action_new(callback, glib::box(weak), glib::destroy_boxed<WeakViewer>);
  // Ownership passes along the chain: the shortcut takes the trigger and the action, and the
  // controller takes the shortcut. Nothing is left to unref here.
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
                                       gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger), action));
}

// The watcher of GTK's toplevels: once the window left the list it tears
// the record down, once.
struct ToplevelWatch {
  WeakViewer viewer;
  GtkWindow* window;  // compared only, never dereferenced
  gulong handler = 0;
  // The list goes on changing for other toplevels after this window has left it; this flag ends
  // the work for good.
  bool done = false;
};

// Called whenever any toplevel comes or goes, so the handler walks the whole list. Finding the
// window means the change concerned another one.
void viewer_toplevels_changed(GListModel* toplevels, guint, guint, guint, gpointer data) {
  ToplevelWatch* watch = &glib::unbox<ToplevelWatch>(data);
  if (watch->done) return;
  const guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    gpointer item = g_list_model_get_item(toplevels, i);
    const bool same = item == watch->window;
    // g_list_model_get_item returns a new reference. Only the address was compared, so it can be
    // dropped before the result is used.
    g_object_unref(item);
    if (same) return;
  }
  // Set before teardown, which may destroy an open prompt. That prompt is a toplevel too, so its
  // removal changes the list and enters this handler again.
  watch->done = true;
  std::shared_ptr<ViewerWindow> window = watch->viewer.lock();
  if (window) window->teardown();
}

}  // namespace

std::string viewer_stylesheet(uint8_t font_class) {
  // Font class 0 shrinks the regular-weight sizes through light_weight_size: 13 becomes about 12.2
  // and 12.5 about 11.66. Other classes use the nominal sizes, and the title, meter and action
  // buttons keep fixed sizes in either case.
  const bool light_family = font_class == 0;
  const std::string menu = light_family ? shortest_float(light_weight_size(13.0f)) : "13";
  const std::string detail = light_family ? shortest_float(light_weight_size(12.5f)) : "12.5";
  const std::string note = light_family ? shortest_float(light_weight_size(11.5f)) : "11.5";
  const std::string family = view::kFontStack;
  std::string css;
  // Appends one "selector { body }" line. Among selectors of equal specificity the later one wins
  // in CSS, so the order of the calls matters.
  auto rule = [&css](const std::string& selector, const std::string& body) {
    css += selector;
    css += " { ";
    css += body;
    css += " }\n";
  };
  rule("window.corvanta-viewer, window.corvanta-viewer.background", "background: #06080c;");
  // Where nothing composites GTK frames a window with a border and padding;
  // full screen the picture reaches the screen's edges.
  rule("window.corvanta-viewer.fullscreen", "padding: 0; border: none; margin: 0;");
  rule("headerbar.corvanta-viewer-bar",
       "min-height: 28px; padding: 0 10px 0 8px; background: #e9e9eb; background-image: none; box-shadow: none; "
       "border: none; border-bottom: 1px solid rgba(0,0,0,0.100); color: rgba(0,0,0,0.850);");
  // Restates just the colours that differ; the layout comes from the rule above, which still
  // applies.
  rule("headerbar.corvanta-viewer-bar.dark",
       "background: #2c2c2e; border-bottom-color: rgba(255,255,255,0.100); color: rgba(255,255,255,0.850);");
  rule(".corvanta-viewer-bar box.end", "border-spacing: 4px;");
  rule(".corvanta-viewer-bar button.corvanta-window-control, .corvanta-viewer-bar "
       "button.corvanta-window-control:backdrop",
       "min-width: 22px; min-height: 22px; padding: 0; border-radius: 11px; background: none; background-image: "
       "none; box-shadow: none; border: none; outline: none; color: rgba(60,60,67,0.6);");
  rule(".corvanta-viewer-bar.dark button.corvanta-window-control, .corvanta-viewer-bar.dark "
       "button.corvanta-window-control:backdrop",
       "color: rgba(235,235,245,0.6);");
  rule(".corvanta-viewer-bar button.corvanta-window-control:hover, .corvanta-viewer-bar "
       "button.corvanta-window-control:focus-visible, .corvanta-viewer-bar button.corvanta-window-control:active",
       "background: rgba(0,0,0,0.08);");
  rule(".corvanta-viewer-bar.dark button.corvanta-window-control:hover, .corvanta-viewer-bar.dark "
       "button.corvanta-window-control:focus-visible, .corvanta-viewer-bar.dark "
       "button.corvanta-window-control:active",
       "background: rgba(255,255,255,0.08);");
  rule(".corvanta-viewer-bar menubutton > button",
       "min-height: 22px; padding: 0 8px; font-family: " + family +
           "; font-size: 13px; font-weight: 500; background: none; box-shadow: none; border: none; color: "
           "rgba(0,0,0,0.850);");
  rule(".corvanta-viewer-bar.dark menubutton > button", "color: rgba(255,255,255,0.850);");
  rule(".corvanta-viewer-menu button, .corvanta-viewer-menu menubutton > button",
       "font-family: " + family + "; font-size: " + menu + "px; padding: 3px 12px; min-height: 22px;");
  rule(".corvanta-viewer-menu button label", "font-weight: 400;");
  // A submenu page's back row reads as the page's title, as in GNOME's menus.
  rule(".corvanta-viewer-menu button.corvanta-viewer-back label", "font-weight: 600;");
  // No drop shadow around the menu: it widens the popup's surface past the
  // menu's frame, so a menu beside the screen's edge maps partly off it, and
  // where nothing composites the shadow is drawn as a black band.
  rule("popover.corvanta-viewer-popover > contents", "box-shadow: none; border: 1px solid rgba(0,0,0,0.150);");
  rule(".cv-dim", "background: rgba(0,0,0,0.55);");
  rule(".cv-card",
       "padding: 24px 26px; border-radius: 16px; background: rgba(34,50,70,0.650); border: 0.6px solid "
       "rgba(58,75,95,0.700); margin: 24px;");
  rule(".cv-title", "font-family: " + family + "; font-size: 15px; font-weight: 600; color: rgba(255,255,255,0.850);");
  rule(".cv-detail", "font-family: " + family + "; font-size: " + detail + "px; color: rgba(235,235,245,0.600);");
  // The eight one-pixel shadows, one towards each neighbouring pixel, form a black outline that
  // keeps white text readable over bright video. Tabular digits stop the text from shifting as its
  // numbers change.
  rule(".cv-meter", "font-family: " + family +
                        "; font-size: 12px; font-weight: 600; font-feature-settings: \"tnum\"; color: white; "
                        "text-shadow: -1px -1px #000, 0 -1px #000, 1px -1px #000, -1px 0 #000, 1px 0 #000, -1px "
                        "1px #000, 0 1px #000, 1px 1px #000;");
  rule(".cv-spinner", "color: rgba(235,235,245,0.600); margin-bottom: 2px;");
  rule(".cv-symbol", "border-radius: 24px;");
  rule(".cv-actions", "margin-top: 6px;");
  rule(".cv-action", "min-height: 34px; padding: 0 16px; border-radius: 7px; font-family: " + family +
                         "; font-size: 13px; font-weight: 600; box-shadow: none; background-image: none;");
  rule(".cv-action:disabled", "opacity: 0.45;");
  rule(".cv-row",
       "padding: 10px; border-radius: 9px; background-color: rgba(34,50,70,0.650); background-image: "
       "linear-gradient(rgba(221,161,93,0.035), rgba(221,161,93,0.035)); border: 0.6px solid rgba(58,75,95,0.700);");
  rule(".cv-row-text", "font-family: " + family + "; font-size: " + detail + "px; color: rgba(255,255,255,0.850);");
  rule(".cv-note", "font-family: " + family + "; font-size: " + note + "px; color: rgba(235,235,245,0.600);");
  for (const ViewerTone& tone : kViewerTones) {
    rule(std::string(".cv-symbol.") + tone.name, std::string("background: ") + tone.background + ";");
    rule(std::string(".cv-action.") + tone.name, std::string("color: ") + tone.colour + "; background: " +
                                                     tone.background + "; border: 0.75px solid " + tone.edge + ";");
  }
  return css;
}

std::shared_ptr<ViewerWindow> ViewerWindow::open(GtkApplication* application, const std::string& title,
                                                 const std::string& subtitle, GtkPicture* picture,
                                                 std::shared_ptr<viewer::ViewerWindowLink> link) {
  // The shared pointer has to exist before build runs, because build calls weak_from_this, which
  // is still empty inside a constructor.
  std::shared_ptr<ViewerWindow> window(new ViewerWindow());
  window->link_ = std::move(link);
  // Takes a reference of its own, so the picture stays alive while it has no parent and the
  // caller's reference is untouched.
  window->picture_.reset(GTK_PICTURE(g_object_ref(picture)));
  window->title_ = title;
  window->build(application, subtitle);
  return window;
}

void ViewerWindow::build(GtkApplication* application, const std::string& subtitle) {
  GtkWidget* widget = gtk_window_new();
  // GTK's toplevel list holds the first reference. This second one keeps window_ a valid object
  // after GTK has destroyed the window, until the destructor releases it.
  window_ = GTK_WINDOW(g_object_ref(widget));
  install_viewer_stylesheet(widget);
  if (application) gtk_window_set_application(window_, application);
  gtk_widget_add_css_class(widget, kViewerWindowClass);
  gtk_widget_set_name(widget, kViewerWindowClass);
  gtk_window_set_title(window_, title_.c_str());
  gtk_widget_set_size_request(widget, kViewerMinWidth, kViewerMinHeight);

  bar_ = gtk_header_bar_new();
  gtk_widget_add_css_class(bar_, kViewerBarClass);
  // A layout of ":" names no buttons for either side, so GTK adds none and the three packed below
  // are the whole set.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar_), ":");
  // The child packed first sits outermost at the end, so in a left-to-right layout the buttons
  // read Minimize, Maximize, Close.
  for (WindowControl kind : {WindowControl::Close, WindowControl::Maximize, WindowControl::Minimize}) {
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar_), window_control_button(static_cast<uint8_t>(kind), 0));
  }
  // The empty label takes the place of the title text GTK would draw in the bar. The title and
  // subtitle remain in its tooltip, and the window title is still set for the desktop.
  GtkWidget* title_widget = gtk_label_new("");
  const std::string tooltip = title_ + " \u2014 " + subtitle;
  gtk_widget_set_tooltip_text(title_widget, tooltip.c_str());
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(bar_), title_widget);
  menu_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(menu_box_, kViewerMenuClass);
  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_menu_button_set_label(GTK_MENU_BUTTON(menu_button), "Remote Desktop");
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(menu_button), popover);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(bar_), menu_button);
  gtk_window_set_titlebar(window_, bar_);

  // The main window whose theme the bar follows: the most recent other
  // application window that hosts the framework.
  if (application) {
    // GTK keeps this list ordered by most recent focus, so the first match is the one wanted. The
    // list belongs to the application and must not be freed.
    for (GList* item = gtk_application_get_windows(application); item; item = item->next) {
      auto* other = GTK_WINDOW(item->data);
      if (other == window_) continue;
      GtkWidget* child = gtk_window_get_child(other);
      if (child && is_dark_theme(child).has_value()) {
        // Held weakly, so the viewer does not keep the main window alive.
        main_window_ = vyx::host::WeakWidget(GTK_WIDGET(other));
        has_main_window_ = true;
        break;
      }
    }
  }

  // Opening size: 75 % of the screen of the application's active window.
  int bar_natural = 0;
  // Measured, because a bar that has not been laid out yet has no height to read.
  gtk_widget_measure(bar_, GTK_ORIENTATION_VERTICAL, -1, nullptr, &bar_natural, nullptr, nullptr);
  // The fallback order is the active window, then the first other window with a surface, then this
  // window itself, which has not been presented yet.
  GtkWindow* reference = window_;
  if (application) {
    GtkWindow* active = gtk_application_get_active_window(application);
    auto has_surface = [](GtkWindow* w) { return gtk_native_get_surface(GTK_NATIVE(w)) != nullptr; };
    if (active && active != window_ && has_surface(active)) {
      reference = active;
    } else {
      for (GList* item = gtk_application_get_windows(application); item; item = item->next) {
        auto* other = GTK_WINDOW(item->data);
        if (other != window_ && has_surface(other)) {
          reference = other;
          break;
        }
      }
    }
  }
  const auto [width, height] = initial_viewer_size(monitor_size_for(reference), bar_natural);
  gtk_window_set_default_size(window_, width, height);

  GtkWidget* picture = GTK_WIDGET(picture_.get());
  // A GTK widget can have just one parent, so the picture must leave its old overlay before it is
  // set into the new one.
  if (GtkWidget* parent = gtk_widget_get_parent(picture)) {
    // A picture still shown by a closed window moves here.
    if (GTK_IS_OVERLAY(parent)) gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
  }
  gtk_picture_set_content_fit(picture_.get(), GTK_CONTENT_FIT_CONTAIN);
  // Without this the video's own size would be the picture's minimum, and a remote screen larger
  // than the local one could not be scaled down.
  gtk_picture_set_can_shrink(picture_.get(), TRUE);
  gtk_widget_set_hexpand(picture, TRUE);
  gtk_widget_set_vexpand(picture, TRUE);
  card_layer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(card_layer_, "cv-dim");
  gtk_widget_set_hexpand(card_layer_, TRUE);
  gtk_widget_set_vexpand(card_layer_, TRUE);
  // The card belongs to this window, so a strong pointer in its handler would make the window own
  // itself and never be freed.
  status_card_ = std::make_unique<ViewerStatusCard>(card_layer_, [weak = weak_from_this()](uint8_t action) {
    if (std::shared_ptr<ViewerWindow> window = weak.lock()) window->card_action(action);
  });
  overlay_ = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), picture);
  // Overlays stack in the order they are added: the card layer covers the picture, and the meter
  // added below lies over both.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), card_layer_);
  meter_ = gtk_label_new("");
  gtk_widget_add_css_class(meter_, "cv-meter");
  gtk_widget_set_halign(meter_, GTK_ALIGN_END);
  gtk_widget_set_valign(meter_, GTK_ALIGN_END);
  gtk_widget_set_margin_start(meter_, 10);
  gtk_widget_set_margin_end(meter_, 10);
  gtk_widget_set_margin_top(meter_, 10);
  gtk_widget_set_margin_bottom(meter_, 10);
  gtk_label_set_ellipsize(GTK_LABEL(meter_), PANGO_ELLIPSIZE_END);
  // Pointer events pass through the meter to what lies beneath it, so it does not block clicks in
  // its corner.
  gtk_widget_set_can_target(meter_, FALSE);
  gtk_widget_set_visible(meter_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), meter_);
  gtk_window_set_child(window_, overlay_);

  // Comes before the menu and the first refresh, since both ask the link for what they show.
  link_->bind_widgets(window_, picture_.get());
  attach_viewer_menu(*this, GTK_POPOVER(popover));

  const WeakViewer weak = weak_from_this();
  // Each connection gets a box of its own, because each closure frees its box when it goes.
  g_signal_connect_data(window_, "close-request", G_CALLBACK(viewer_close_request), glib::box(weak),
                        glib::destroy_boxed_closure_data<WeakViewer>, GConnectFlags(0));
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  add_viewer_shortcut(shortcuts, "<Control>w", viewer_close_shortcut, weak);
  add_viewer_shortcut(shortcuts, "F11", viewer_fullscreen_shortcut, weak);
  gtk_widget_add_controller(widget, shortcuts);
  refresh_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kViewerRefreshMs, viewer_refresh_tick, glib::box(weak),
                                       glib::destroy_boxed<WeakViewer>);
  gpointer watch = glib::box(ToplevelWatch{weak, window_});
  GListModel* toplevels = gtk_window_get_toplevels();
  // The toplevel list outlives this window, so the handler id is kept for the destructor to
  // disconnect.
  toplevel_handler_ = g_signal_connect_data(toplevels, "items-changed", G_CALLBACK(viewer_toplevels_changed), watch,
                                            glib::destroy_boxed_closure_data<ToplevelWatch>, GConnectFlags(0));
  glib::unbox<ToplevelWatch>(watch).handler = toplevel_handler_;
  g_signal_connect_data(window_, "notify::fullscreened", G_CALLBACK(viewer_fullscreen_changed), glib::box(weak),
                        glib::destroy_boxed_closure_data<WeakViewer>, GConnectFlags(0));
  // Refreshing before the window is presented gives the first frame its card and bar theme without
  // waiting for the timer.
  refresh();
  gtk_window_present(window_);
}

ViewerWindow::~ViewerWindow() {
  // Disconnected first, so that destroying the prompt or the window further down does not run the
  // watcher.
  if (toplevel_handler_) g_signal_handler_disconnect(gtk_window_get_toplevels(), toplevel_handler_);
  if (refresh_source_) g_source_remove(refresh_source_);
  dismiss_prompt();
  if (window_) {
    // After teardown GTK has already let the window go, and just the reference taken in build is
    // left to release.
    if (!torn_down_) gtk_window_destroy(window_);
    g_object_unref(window_);
  }
}

void ViewerWindow::present() {
  if (window_) gtk_window_present(window_);
}

std::optional<viewer::ViewerViewport> ViewerWindow::viewport() const {
  // There is a viewport in full screen alone; a normal or closed window answers nothing.
  if (closed_ || !window_ || !gtk_window_is_fullscreen(window_)) return std::nullopt;
  GtkWidget* picture = GTK_WIDGET(picture_.get());
  return viewer::viewer_viewport_size(gtk_widget_get_width(picture), gtk_widget_get_height(picture), 0,
                                      gtk_widget_get_scale_factor(picture));
}

// Hooks run once, in the order they were added. One added after teardown is not run.
void ViewerWindow::on_teardown(std::function<void()> hook) { teardown_hooks_.push_back(std::move(hook)); }

void ViewerWindow::refresh() {
  if (closed_) return;
  if (has_main_window_) {
    // If the main window is gone, or its theme cannot be told, the bar keeps the look it last had.
    if (glib::ObjectPtr<GtkWidget> main = main_window_.get()) {
      if (GtkWidget* child = gtk_window_get_child(GTK_WINDOW(main.get()))) {
        if (std::optional<bool> dark = is_dark_theme(child)) {
          if (*dark) {
            gtk_widget_add_css_class(bar_, kDarkClass);
          } else {
            gtk_widget_remove_css_class(bar_, kDarkClass);
          }
        }
      }
    }
  }
  GdkPaintable* paintable = gtk_picture_get_paintable(picture_.get());
  const viewer::ViewerViewState view = link_->link_view_state(paintable != nullptr);
  overlay_state_ = desktop::overlay_from_status(viewer::host_view_status_of(view), view.media);
  status_ = viewer::viewer_status_of(view);
  // Only live video keeps the picture; a card covers an empty one.
  if (!overlay_state_.shows_card() && paintable) {
    // Read at each pass, so a change of the host's resolution is picked up at the next tick;
    // fit_to_video returns early while the size stays the same.
    video_w_ = gdk_paintable_get_intrinsic_width(paintable);
    video_h_ = gdk_paintable_get_intrinsic_height(paintable);
    fit_to_video();
  } else if (paintable) {
    // The card layer is translucent, so a last frame left in place would show through it.
    gtk_picture_set_paintable(picture_.get(), nullptr);
  }
  std::optional<viewer::ViewerMeterText> meter = link_->link_meter_report();
  if (meter) {
    // Position 1 puts the meter at the top; any other value puts it at the bottom.
    gtk_widget_set_valign(meter_, meter->position == 1 ? GTK_ALIGN_START : GTK_ALIGN_END);
    // The label is written only when its text differs, which spares needless updates at 30 passes
    // a second.
    if (meter->text != gtk_label_get_text(GTK_LABEL(meter_))) gtk_label_set_text(GTK_LABEL(meter_), meter->text.c_str());
    gtk_widget_set_visible(meter_, TRUE);
  } else {
    gtk_widget_set_visible(meter_, FALSE);
  }
  update_status_card();
}

void ViewerWindow::release() {
  gtk_widget_set_visible(meter_, FALSE);
  if (closed_) return;
  // Set before the link is closed, so a nested call of release or refresh does no second round.
  closed_ = true;
  link_->close_link();
  gtk_picture_set_paintable(picture_.get(), nullptr);
}

void ViewerWindow::close() {
  // Must be set before gtk_window_close: the close-request handler would otherwise return TRUE and
  // the window would stay open.
  close_allowed_ = true;
  dismiss_prompt();
  release();
  if (window_ && !torn_down_) gtk_window_close(window_);
}

void ViewerWindow::teardown() {
  if (torn_down_) return;
  // Set first, so a nested call, for instance from a hook, returns at once.
  torn_down_ = true;
  dismiss_prompt();
  // The id is zeroed as it is taken, which keeps the destructor from removing the same source a
  // second time.
  if (const guint source = std::exchange(refresh_source_, 0)) g_source_remove(source);
  release();
  // The hooks are moved into a local list, so a hook that adds another or drops the window's owner
  // does not disturb the loop.
  std::vector<std::function<void()>> hooks = std::exchange(teardown_hooks_, {});
  for (auto& hook : hooks) hook();
}

void ViewerWindow::toggle_fullscreen() {
  if (closed_) return;
  // Both calls are requests that take effect later. The refit on leaving full screen therefore
  // hangs on the property's notification and not on this method.
  if (gtk_window_is_fullscreen(window_)) {
    gtk_window_unfullscreen(window_);
  } else {
    gtk_window_fullscreen(window_);
  }
}

int ViewerWindow::bar_height() const {
  int height = gtk_widget_get_height(bar_);
  // The height is 0 until the bar is laid out; its natural height stands in until then.
  if (height == 0) gtk_widget_measure(bar_, GTK_ORIENTATION_VERTICAL, -1, nullptr, &height, nullptr, nullptr);
  return height;
}

void ViewerWindow::fit_to_video() {
  // A paintable reports 0 when it has no size of its own, which leaves nothing to fit to.
  if (video_w_ <= 0 || video_h_ <= 0) return;
  if (gtk_window_is_fullscreen(window_)) return;
  const int width = gtk_widget_get_width(GTK_WIDGET(window_));
  // The window is not laid out yet. Returning before the fitted size is recorded leaves the fit to
  // a later refresh.
  if (width <= 0) return;
  // One fit per video size, so the user's own resizing survives. A host staying at 1920 x 1080 is
  // left alone at each tick, while a switch to 1280 x 720 fits the window again.
  if (video_w_ == fitted_w_ && video_h_ == fitted_h_) return;
  fitted_w_ = video_w_;
  fitted_h_ = video_h_;
  const int bar = bar_height();
  // The window's size in the unit its default size is set in (GTK keeps the
  // default size in step with the user's resizes). The widget's own size
  // leaves out the border GTK draws around a window where nothing composites,
  // so fitting to it would shrink the window by that border at every fit.
  int current_w = 0, current_h = 0;
  gtk_window_get_default_size(window_, &current_w, &current_h);
  if (current_w <= 0 || current_h <= 0) {
    current_w = width;
    current_h = gtk_widget_get_height(GTK_WIDGET(window_));
  }
  const ViewerExtent current{current_w, current_h};
  // When no monitor can be determined, the window's current size stands in for it.
  const ViewerExtent monitor = monitor_size_for(window_).value_or(current);
  const ViewerFit fit = fit_viewer_size({video_w_, video_h_}, current, bar, monitor, first_fit_);
  // Cleared only by a fit that really ran; the early returns above leave the first fit still to
  // come.
  first_fit_ = false;
  gtk_widget_set_size_request(GTK_WIDGET(window_), fit.size_request.first, fit.size_request.second);
  gtk_window_set_default_size(window_, fit.default_size.first, fit.default_size.second);
}

void ViewerWindow::fullscreen_changed() {
  // Entering full screen needs no fit. On leaving, zeroing the fitted size defeats the same-size
  // test, so the window is fitted again even if the video did not change meanwhile.
  if (gtk_window_is_fullscreen(window_)) return;
  fitted_w_ = 0;
  fitted_h_ = 0;
  fit_to_video();
}

// Opens a modal question with two buttons. The answered method receives 0 for confirm and 1 for
// cancel; Escape or closing the dialog gives one of GTK's negative codes.
void ViewerWindow::open_prompt(const std::string& message, const std::string& detail, const std::string& confirm,
                               const std::string& cancel, void (ViewerWindow::*answered)(int response)) {
  prompt_open_ = true;
  GtkWidget* dialog = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
  // The text goes through "%s", so a percent sign in it is shown and not read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), 0);
  gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), 1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // Ours as well as the toplevel list's, so it lives until dismissed.
  prompt_.reset(GTK_WINDOW(g_object_ref(dialog)));
  g_signal_connect_data(dialog, "response", G_CALLBACK(viewer_prompt_response),
                        glib::box(PromptAnswer{weak_from_this(), answered}),
                        glib::destroy_boxed_closure_data<PromptAnswer>, GConnectFlags(0));
  gtk_window_present(prompt_.get());
}

void ViewerWindow::dismiss_prompt() {
  // Emptying prompt_ first makes a nested or repeated call return at the null test, while the
  // local reference keeps the dialog valid until it is destroyed.
  glib::ObjectPtr<GtkWindow> prompt = std::move(prompt_);
  if (!prompt) return;
  prompt_open_ = false;
  gtk_window_set_transient_for(prompt.get(), nullptr);
  gtk_window_destroy(prompt.get());
}

void ViewerWindow::show_disconnect_prompt() {
  // Pressing the close shortcut again while the question is up does not stack a second prompt.
  if (closed_ || prompt_open_) return;
  const desktop::DisconnectPrompt texts = desktop::disconnect_prompt(title_);
  open_prompt(texts.title, texts.detail, texts.confirm, texts.cancel, &ViewerWindow::answer_prompt);
}

void ViewerWindow::answer_prompt(int response) {
  prompt_open_ = false;
  // Escape, closing the prompt or any other answer counts as "Cancel".
  if (response == 0 && !closed_) close();
}

std::shared_ptr<viewer::ViewerWindowHandle> open_viewer_window(const viewer::ViewerWindowRequest& request,
                                                               const std::shared_ptr<viewer::ViewerEngineState>& engine) {
  // Each request gets a link of its own, bound to the request's token; the window receives it and
  // closes it in release.
  auto link = std::make_shared<viewer::ViewerWindowLink>(request.host, engine, request.token);
  return ViewerWindow::open(request.application, request.title, request.subtitle, request.picture, std::move(link));
}

}  // namespace corvanta::app::native
