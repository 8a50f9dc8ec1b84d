/*
 * Turns one view of the invite session, plus the caller's facts about mesh and device, into the
 * wizard's record; role and sharing stay unset here.
 */
#include "src/app/workflow/invite_wizard.hpp"

#include <chrono>

namespace corvanta::app::workflow {

InviteWizardState build_invite_wizard_state(std::string instance, std::string mesh_name, bool first_device,
                                            ServiceReadiness readiness, const InviteViewState& view,
                                            std::string device_name, Clock::Instant now) {
  InviteWizardState state;
  state.instance = std::move(instance);
  // Read before the next line moves mesh_name away; after that its content is unspecified.
  state.mesh_display_name = mesh_name.empty() || mesh_name == "My mesh" ? std::string("My Mesh") : mesh_name;
  state.mesh_name = std::move(mesh_name);
  state.first_device = first_device;
  state.readiness = std::move(readiness);
  state.phase = view.phase;
  // Must precede the renewing line, which reads state.phase and not view.phase.
  if (state.phase.kind == InvitePhase::Kind::Restarting) state.phase = InvitePhase{};
  state.link = view.link;
  state.pending_approval = view.pending_request;
  state.joined_device_name = std::move(device_name);
  state.joining = view.contact;
  state.renewing = state.phase.kind == InvitePhase::Kind::Starting && view.link_seen;
  state.require_approval = view.require_approval;
  state.lifetime_secs = view.ttl_secs;
  if (view.expires_at && *view.expires_at > now) {
    const auto left = *view.expires_at - now;
    // Rounds up: 1.2 seconds left shows as 2, so 0 means expired or without an expiry.
    state.seconds_left = static_cast<uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
  }
  return state;
}

}  // namespace corvanta::app::workflow
