#pragma once
// The status card's side of a window's link: the texts that say why an
// action cannot be used, and how a view state reads as the card's status
// and the overlay's host status. The actions themselves are members of
// `ViewerWindowLink` (defined in viewer_link_actions.cpp).

#include <string_view>

#include "desktop/core/status_card.hpp"
#include "desktop/platform/engine/viewer_window_link.hpp"

namespace corvanta::viewer {

inline constexpr std::string_view kRefusalAttachesOnly =
    "This app attaches to existing daemons and does not start or restart them.";
inline constexpr std::string_view kRefusalViewerClosed = "The viewer has closed.";
inline constexpr std::string_view kRefusalRevocationPending =
    "A newer host revocation is waiting to be accounted; the session remains blocked.";
inline constexpr std::string_view kRefusalVideoServiceFailed =
    "The native video service failed; close this viewer and replace the service after its workers retire.";
inline constexpr std::string_view kRefusalClearUnacknowledged =
    "The prior native decoder has not acknowledged its clear; retry is blocked.";
inline constexpr std::string_view kRefusalNotOffered = "The current session does not offer this action.";
inline constexpr std::string_view kRefusalSessionGone = "The session no longer exists.";

// The host's picture follows a binding whose decoder has not acknowledged
// the last clear yet.
bool media_clear_pending(ViewerEngineState& state, const HostKey& host);

// No host entry: connecting; no state: nothing to show; a failed connect
// phase: ended; otherwise the current state.
desktop::ViewerStatus viewer_status_of(const ViewerViewState& view);
desktop::HostViewStatus host_view_status_of(const ViewerViewState& view);

}  // namespace corvanta::viewer
