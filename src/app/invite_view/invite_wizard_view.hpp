#pragma once
// The add-device wizard: the invite with its QR code, countdown, steps and
// the approval of a device that asks to join; then the device announced with
// its role. A pure view of the projection's wizard state: every decision
// leaves as a posted action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/invite_view/invite_status.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::invite_view {

enum class WizardPage : uint8_t { Invite, Joined, Sharing };
WizardPage wizard_page(const InviteWizardState& state);

// The pending request's title and its first 12 characters of peer id.
struct JoinRequestCaption {
  std::string title;
  std::string short_id;
  friend bool operator==(const JoinRequestCaption&, const JoinRequestCaption&) = default;
};
JoinRequestCaption join_request_caption(const PendingJoinRequest& request);

// No approval waits, the service is ready, the link is shown and no device
// is joining.
bool qr_clear(const InviteWizardState& state);

// How often the QR image of a link was computed in this process (each link
// once per image it is shown in).
uint64_t qr_image_computations();

vyx::Element invite_wizard_view(const InviteWizardState& state, WizardStateMemo state_signal,
                                const view::Palette& palette, vyx::Sender<UiAction> sender,
                                vyx::Signal<bool> join_selected);

// The main window's invite region: the wizard while the projection carries
// its state, else an empty element. The page is built again only when what
// it shows changes; the countdown reaches the status line alone.
vyx::Element invite_region(vyx::Signal<std::optional<workflow::WorkflowProjection>> projection,
                           const view::Palette& palette, vyx::Sender<UiAction> sender, vyx::Signal<bool> join_selected);

}  // namespace corvanta::app::invite_view
