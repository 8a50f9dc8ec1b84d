#pragma once
// What a viewer window lays over its picture when it cannot show live video:
// the status card's content (symbol, title, message or detail rows, action
// buttons) and the overlay record that decides whether a card covers the
// picture at all. Pure functions of their arguments.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/desktop_state.hpp"

namespace corvanta::desktop {

// A viewer's status as the window reads it from its link.
struct ViewerStatus {
  enum class Kind : uint8_t { Connecting = 0, NothingToShow = 1, Ended = 2, Current = 3 };
  Kind kind = Kind::Connecting;
  DesktopState state;  // Ended and Current only
  // Ended: this computer's media path ended the session, whatever end
  // reason it had to give the session.
  bool local_media = false;
  friend bool operator==(const ViewerStatus&, const ViewerStatus&) = default;
};

struct StatusAction {
  std::string label;
  std::optional<std::string> refusal;  // why the button cannot be used now
  bool primary = false;
  uint8_t code = 0;  // a `DesktopAction`
  friend bool operator==(const StatusAction&, const StatusAction&) = default;
};

struct StatusCard {
  std::string title;
  std::string message;
  std::vector<std::string> detail_lines;
  std::vector<StatusAction> actions;
  std::optional<std::string> extra;  // filled by the window, never here
  std::optional<std::string> badge;  // a symbol name
  bool busy = false;                 // a spinner instead of the symbol
  uint8_t tone = 0;                  // 0 teal, 1 amber, 2 red
  friend bool operator==(const StatusCard&, const StatusCard&) = default;
};

// Why an action cannot be used now, or none when it can.
using ActionRefusal = std::function<std::optional<std::string>(uint8_t code)>;

inline constexpr std::string_view kTryAgainLabel = "Try Again";

std::optional<DesktopState> viewer_status_state(const ViewerStatus& status);

// None for a status without a blocking state. `refusals` fills each button's
// refusal; without it every action counts as usable.
std::optional<StatusCard> status_card_model(const ViewerStatus& status, std::string_view host_name,
                                            const ActionRefusal& refusals = {});

// One action per code, in order; the first is primary.
std::vector<StatusAction> status_actions(const std::vector<DesktopAction>& codes, std::string_view host_name,
                                         const ActionRefusal& refusals = {});

// "this PC" becomes "this computer", then "the PC" "the computer".
std::string linux_wording(std::string_view text);
std::vector<std::string> rewrite_host_words(const std::vector<std::string>& texts);

// What covers a window's picture.
struct WindowOverlay {
  enum class Kind : uint8_t { Nothing = 0, Hint = 1, WindowCondition = 2, SessionState = 3 };
  Kind kind = Kind::Nothing;
  std::optional<DesktopState> state;  // WindowCondition and SessionState
  bool shows_card() const { return kind == Kind::WindowCondition || kind == Kind::SessionState; }
  friend bool operator==(const WindowOverlay&, const WindowOverlay&) = default;
};

// The engine's status of a viewed host.
struct HostViewStatus {
  std::optional<DesktopState> state;
  uint64_t word = 0;          // the Reconnecting phase's value
  uint8_t control_state = 0;  // the kind of the host's connect phase
};

WindowOverlay overlay_from_status(const HostViewStatus& status, bool picture_shows_frame);

// A condition the window itself noticed (nothing raises one yet).
struct WindowCondition {
  bool enabled = false;
  uint8_t type = 0;
  uint8_t detail = 0;
  HostDesktopReport report;  // a hosting status report; its flags are the detail
  uint64_t word = 0;
  bool flag = false;
};

WindowOverlay overlay_from_window_condition(const WindowCondition& condition);

}  // namespace corvanta::desktop
