#pragma once
// A viewer window's only way into the engine. It holds the engine weakly:
// a window that outlives the engine, or that a newer window for the same
// host replaced, keeps answering, but as a closed viewer.
//
// GTK main thread only.

// GTK types are only passed through here.
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkPicture GtkPicture;

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/desktop_state.hpp"
#include "desktop/core/host_key.hpp"
#include "desktop/core/viewer_menu_model.hpp"

namespace corvanta::viewer {

struct ViewerEngineState;

struct ViewerViewState {
  // None while the host's live video has nothing to say over it.
  std::optional<desktop::DesktopState> desktop;
  bool media = false;          // the host's picture shows a frame of its live session
  uint8_t display_status = 0;  // the stream's display state (4: ready); 0 without a host entry
  // For the status card: whether the owner holds an entry for the host, the
  // kind of its connect phase and that phase's value.
  bool host_entry = false;
  uint8_t control_state = 0;
  uint64_t phase_value = 0;
  // The session ended on this computer's media path, not by the host.
  bool local_media_end = false;
};

struct ViewerMeterText {
  std::string text;
  uint8_t position = 0;  // 0 bottom, 1 top
};

class ViewerWindowLink {
 public:
  ViewerWindowLink(HostKey host, std::weak_ptr<ViewerEngineState> engine, std::shared_ptr<const void> token)
      : host_(std::move(host)), engine_(std::move(engine)), token_(std::move(token)) {}

  const HostKey& host() const { return host_; }
  bool closed() const { return closed_; }

  // `has_paintable`: the window's picture currently shows a frame.
  ViewerViewState link_view_state(bool has_paintable) const;
  std::optional<ViewerMeterText> link_meter_report() const;
  void bind_widgets(GtkWindow* window, GtkPicture* picture) const;
  // The status card's session actions (viewer_link_actions.cpp): none when
  // the action may be performed now, else why not.
  std::optional<std::string> action_refusal(uint8_t action) const;
  std::optional<std::string> perform_action(uint8_t action);
  std::optional<std::string> retry_session();
  // Once: the host leaves the engine unless a newer window owns it.
  void close_link();

  // The menu's items, built from the host's state now (viewer_link_menu.cpp).
  std::vector<ViewerMenuItem> menu_items(std::string_view display_name, bool full_screen) const;
  // A packed `ViewerCommand`; none when it was carried out, else the refusal.
  std::optional<std::string> menu_command(uint64_t command) const;

 private:
  std::shared_ptr<ViewerEngineState> live_engine() const;

  HostKey host_;
  std::weak_ptr<ViewerEngineState> engine_;
  std::shared_ptr<const void> token_;
  bool closed_ = false;
};

// The state the window shows for a host entry: the pending revocation's when
// one waits, else the stream's controller phase with the host's report;
// none for live video with nothing to say over it.
std::optional<desktop::DesktopState> host_view_state(ViewerEngineState& state, const HostKey& host, bool picture_ready);

}  // namespace corvanta::viewer
