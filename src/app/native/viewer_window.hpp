#pragma once
// A viewer window: the remote desktop's picture filling a window with a
// slim bar, a dimmed card layer and a stream meter. It owns no session
// logic: what it shows comes through its link, and what the user does goes
// back through it. Closing asks first; the engine closes without asking.
//
// GTK main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/glib/glib_ptr.hpp"
#include "desktop/core/status_card.hpp"
#include "desktop/platform/engine/viewer_window_handle.hpp"
#include "desktop/platform/engine/viewer_window_link.hpp"
#include "host/gtk/weak_widget.hpp"

namespace corvanta::app::native {

inline constexpr const char* kViewerWindowClass = "corvanta-viewer";
inline constexpr const char* kViewerBarClass = "corvanta-viewer-bar";
inline constexpr const char* kViewerMenuClass = "corvanta-viewer-menu";
inline constexpr const char* kViewerPopoverClass = "corvanta-viewer-popover";
inline constexpr const char* kViewerSubmenuClass = "corvanta-viewer-submenu";
inline constexpr const char* kViewerBackClass = "corvanta-viewer-back";
inline constexpr int kViewerStylePriority = 600;

class ViewerStatusCard;

// The stylesheet for the font class of the machine (0: "Adwaita Sans" or
// "Inter" installed).
std::string viewer_stylesheet(uint8_t font_class);

class ViewerWindow final : public viewer::ViewerWindowHandle, public std::enable_shared_from_this<ViewerWindow> {
 public:
  // Builds and presents the window.
  static std::shared_ptr<ViewerWindow> open(GtkApplication* application, const std::string& title,
                                            const std::string& subtitle, GtkPicture* picture,
                                            std::shared_ptr<viewer::ViewerWindowLink> link);
  ~ViewerWindow() override;

  void present() override;
  void refresh() override;  // update_viewer_window
  void close() override;    // close_viewer_window
  bool closed() const override { return closed_; }
  void on_teardown(std::function<void()> hook) override;
  std::optional<viewer::ViewerViewport> viewport() const override;
  void* native_window() const override { return window_; }

  void release();   // release_viewer_window
  void teardown();  // teardown_viewer_window
  void show_disconnect_prompt();
  void toggle_fullscreen();
  void fit_to_video();
  // The window entered or left full screen: leaving fits the video afresh.
  void fullscreen_changed();
  // The disconnect prompt's answer: 0 "Disconnect", anything else cancels.
  void answer_prompt(int response);
  // A status-card button (viewer_card_action.cpp): take over asks first.
  void card_action(uint8_t action);
  // The take-over prompt's answer: 0 "Take Over", anything else cancels.
  void answer_take_over(int response);
  // Lets go of the open prompt, if any, while its parent window still lives:
  // a prompt outliving the window it belongs to would reach it when freed.
  void dismiss_prompt();

  GtkWindow* window() const { return window_; }
  const std::string& title() const { return title_; }
  viewer::ViewerWindowLink& link() const { return *link_; }
  GtkWidget* menu_box() const { return menu_box_; }
  GtkPicture* picture() const { return picture_.get(); }
  GtkWidget* bar() const { return bar_; }
  GtkWidget* meter() const { return meter_; }
  GtkWidget* card_layer() const { return card_layer_; }
  bool prompt_open() const { return prompt_open_; }
  bool close_allowed() const { return close_allowed_; }
  // The open prompt (disconnect or take over), if any.
  GtkWindow* prompt() const { return prompt_.get(); }
  const desktop::WindowOverlay& overlay_state() const { return overlay_state_; }
  ViewerStatusCard& status_card() const { return *status_card_; }

 private:
  ViewerWindow() = default;
  void build(GtkApplication* application, const std::string& subtitle);
  void update_status_card();  // viewer_status_card
  int bar_height() const;
  // A modal question for this window whose answer goes to `answered` (the
  // prompt is gone by then); one at a time, none once closed.
  void open_prompt(const std::string& message, const std::string& detail, const std::string& confirm,
                   const std::string& cancel, void (ViewerWindow::*answered)(int response));

  std::shared_ptr<viewer::ViewerWindowLink> link_;
  glib::ObjectPtr<GtkPicture> picture_;
  std::string title_;
  GtkWindow* window_ = nullptr;  // held by a reference of ours
  GtkWidget* card_layer_ = nullptr;
  GtkWidget* meter_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* menu_box_ = nullptr;
  vyx::host::WeakWidget main_window_;
  bool has_main_window_ = false;
  int fitted_w_ = 0, fitted_h_ = 0;
  int video_w_ = 0, video_h_ = 0;
  guint refresh_source_ = 0;
  std::vector<std::function<void()>> teardown_hooks_;
  gulong toplevel_handler_ = 0;
  glib::ObjectPtr<GtkWindow> prompt_;
  bool close_allowed_ = false;
  bool prompt_open_ = false;
  bool closed_ = false;
  bool first_fit_ = true;
  bool torn_down_ = false;
  // What covers the picture, the status its card shows, and the card.
  desktop::WindowOverlay overlay_state_;
  desktop::ViewerStatus status_;
  std::unique_ptr<ViewerStatusCard> status_card_;
};

// The engine's window builder: a link for the request's host, then the window.
std::shared_ptr<viewer::ViewerWindowHandle> open_viewer_window(const viewer::ViewerWindowRequest& request,
                                                               const std::shared_ptr<viewer::ViewerEngineState>& engine);

}  // namespace corvanta::app::native
