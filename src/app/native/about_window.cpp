/*
 * Shows the about dialog and counts clicks on its version line towards enabling the detailed
 * meter. The window is built on the first request and hidden on close, so later requests present
 * the same one, found through a weak reference in `UpdateUi`. A released primary click passes
 * through the gesture handler to the counting code, which sets a short-lived caption and, once the
 * run is complete, persists the unlock. The click state is shared between that handler and the
 * pending caption timeouts.
 */
#include "src/app/native/about_window.hpp"

#include <unistd.h>

#include <initializer_list>

#include "core/base/error.hpp"
#include "core/update/build_settings.hpp"
#include "src/app/native/app_logo.hpp"
#include "src/app/native/dialog_chrome.hpp"

namespace corvanta::app::native {

namespace {

constexpr uint32_t kMeterCountdownFrom = 10;
// Used only for the caption text. The unlock itself is decided by
// `config::count_meter_unlock_clicks`, so the two must agree or the countdown will be wrong.
constexpr uint32_t kMeterUnlockRun = 20;
constexpr int kAboutLogoSize = 72;
constexpr int kAboutMargin = 24;
constexpr int kAboutMinWidth = 232;

struct VersionClickTarget {
  vyx::host::WeakWidget caption;
  std::shared_ptr<AboutClicks> clicks;
};

// `value` is the generation at the time the timeout was started. The shared pointer keeps the
// counter readable even if the window is destroyed before the timeout fires.
struct CaptionClearing {
  vyx::host::WeakWidget caption;
  std::shared_ptr<uint64_t> generation;
  uint64_t value = 0;
};

// A newer caption moves the generation on, so an older timeout leaves it.
void schedule_caption_clearing(GtkLabel* caption, const std::shared_ptr<uint64_t>& generation) {
  // Two quick clicks get 1 and 2: the first timeout finds 2 and leaves the text, the second finds
  // its own value and clears it.
  const uint64_t value = ++*generation;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kAboutCaptionMs,
      [](gpointer data) -> gboolean {
        auto& clearing = glib::unbox<CaptionClearing>(data);
        glib::ObjectPtr<GtkWidget> label = clearing.caption.get();
        if (label && *clearing.generation == clearing.value) gtk_label_set_text(GTK_LABEL(label.get()), "");
        // The timeout runs once; removing the source also runs the destroy function that frees the
        // box.
        return G_SOURCE_REMOVE;
      },
      glib::box(CaptionClearing{vyx::host::WeakWidget(GTK_WIDGET(caption)), generation, value}),
      glib::destroy_boxed<CaptionClearing>);
}

void on_version_released(GtkGestureClick*, int, double, double, gpointer data) {
  auto& target = glib::unbox<VersionClickTarget>(data);
  if (glib::ObjectPtr<GtkWidget> caption = target.caption.get()) {
    about_version_clicked(GTK_LABEL(caption.get()), *target.clicks);
  }
}

GtkWidget* about_label(const std::string& text, std::initializer_list<const char*> classes) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
  gtk_widget_set_hexpand(label, TRUE);
  for (const char* css_class : classes) gtk_widget_add_css_class(label, css_class);
  return label;
}

GtkWindow* build_about_window(UpdateUi& ui) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(box, kAboutMargin);
  gtk_widget_set_margin_bottom(box, kAboutMargin);
  gtk_widget_set_margin_start(box, kAboutMargin);
  gtk_widget_set_margin_end(box, kAboutMargin);
  gtk_widget_set_size_request(box, kAboutMinWidth, -1);
  gtk_box_append(GTK_BOX(box), app_logo_image(kAboutLogoSize));
  gtk_box_append(GTK_BOX(box), about_label("Corvanta", {"u-about-title"}));
  GtkWidget* version =
      about_label("Version " + std::string(update::package_version_text()), {"u-callout", "u-secondary"});
  gtk_box_append(GTK_BOX(box), version);
  GtkWidget* caption = about_label(" ", {"u-caption", "u-secondary"});
  gtk_box_append(GTK_BOX(box), caption);

  auto clicks = std::make_shared<AboutClicks>();
  clicks->clock = ui.clock;
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  // The connection owns the box, so the click state lives as long as the gesture, which the
  // version label owns once it is added as a controller.
  g_signal_connect_data(click, "released", G_CALLBACK(on_version_released),
                        glib::box(VersionClickTarget{vyx::host::WeakWidget(caption), std::move(clicks)}),
                        glib::destroy_boxed_closure_data<VersionClickTarget>, GConnectFlags(0));
  gtk_widget_add_controller(version, GTK_EVENT_CONTROLLER(click));

  GtkWindow* window = build_dialog_window(ui, std::string(kAboutTitle).c_str(), box);
  // Closing only hides the window, so its weak reference stays valid and the click state survives
  // reopening.
  gtk_window_set_hide_on_close(window, TRUE);
  install_close_keys(window, true);
  return window;
}

}  // namespace

// `unlocks` is tested first, so someone already unlocked still gets a caption on completing a run.
// Otherwise the countdown covers runs 10 to 19: 10 gives "10 more clicks", 19 gives "1 more
// click", and anything outside gives no caption.
std::optional<std::string> meter_click_caption(bool unlocked_before, bool unlocks, uint32_t run) {
  if (unlocks) return std::string(unlocked_before ? kMeterAlreadyEnabledCaption : kMeterEnabledCaption);
  if (unlocked_before || run < kMeterCountdownFrom || run >= kMeterUnlockRun) return std::nullopt;
  const uint32_t left = kMeterUnlockRun - run;
  return std::to_string(left) + " more click" + (left == 1 ? "" : "s") + " to enable the detailed meter";
}

const config::MeterUnlock& about_meter_unlock() {
  if (const config::MeterUnlock* installed = config::installed_meter_unlock()) return *installed;
  // A single static object, so the returned reference stays valid and each call without an
  // installed unlock gets the same one.
  static const config::MeterUnlock memory_only;
  return memory_only;
}

void about_version_clicked(GtkLabel* caption, AboutClicks& clicks) {
  const config::MeterUnlock& unlock = about_meter_unlock();
  // Read before the unlock is persisted below, so that the first completed run reports the meter
  // as enabled and a later one as already enabled.
  const bool unlocked_before = config::meter_unlocked(unlock);
  const bool unlocks = config::count_meter_unlock_clicks(clicks.counter, clicks.clock->now());
  if (std::optional<std::string> text = meter_click_caption(unlocked_before, unlocks, clicks.counter.count)) {
    gtk_label_set_text(caption, text->c_str());
    schedule_caption_clearing(caption, clicks.caption_generation);
  }
  // A click that does not complete a run ends here, so nothing is persisted during the countdown.
  if (!unlocks) return;
  if (IoResult<void> persisted = config::persist_meter_unlock(unlock); !persisted) {
    // The unlock still holds for this run.
    std::string line = std::string(kMeterPersistFailedPrefix) + persisted.error().text() + "\n";
    write_stderr(line);
  }
}

void about_window(UpdateUi& ui) {
  // The reference is empty before the first build and after the window has been destroyed; both
  // cases build a new window and store it.
  glib::ObjectPtr<GtkWidget> existing = ui.about_window.get();
  GtkWindow* window = existing ? GTK_WINDOW(existing.get()) : build_about_window(ui);
  if (!existing) ui.about_window.set(GTK_WIDGET(window));
  gtk_window_present(window);
}

}  // namespace corvanta::app::native
