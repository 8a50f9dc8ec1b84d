#pragma once
// The add-device wizard's record in the projection: the invite session's
// snapshot with the service readiness, the countdown and, once a device has
// joined, its role and the sharing step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/first_join/first_join_files.hpp"
#include "core/app/invite_session.hpp"
#include "core/app/members/member_requests.hpp"
#include "core/base/clock.hpp"
#include "core/control/desktop_consent.hpp"
#include "src/app/texts/role_texts.hpp"

namespace corvanta::app::workflow {

// Whether the wizard has reached the mesh's service.
struct ServiceReadiness {
  enum class Kind : uint8_t { Probing = 0, Ready = 1, Failed = 2 };
  Kind kind = Kind::Probing;
  std::string text;  // Failed only
  friend bool operator==(const ServiceReadiness&, const ServiceReadiness&) = default;
};

// What the role card of the joined device is worded from.
struct JoinedRoleView {
  std::string device_name;
  std::string peer_id;
  std::optional<OwnRole> role;  // none until the daemon answered
  bool looking_up = false;
  bool changing = false;
  std::optional<std::string> error;
  bool admin_notice = false;
  // The mesh's sharing levels (shell, Remote Desktop, files, file changes, ports).
  FirstJoinLevels levels;
  std::optional<OwnRole> own_role;  // this device's, from the member lookup
  bool lookup_failed = false;       // the daemon could not resolve the device
  texts::PeerRoleTexts texts;       // the role section worded from the fields above
  friend bool operator==(const JoinedRoleView&, const JoinedRoleView&) = default;
};

// A button under the sharing step's Remote Desktop card: one of the mesh's
// consent buttons ("Ask again", "Revoke").
struct SharingDesktopAction {
  std::string label;
  std::optional<control::ConsentAction> action;  // none: the button cannot be used now
  std::optional<std::string> reason;    // why not, when it cannot
  std::string mesh_id;
  friend bool operator==(const SharingDesktopAction&, const SharingDesktopAction&) = default;
};

struct SharingStepView {
  std::string mesh_name;
  std::string device_name;
  JoinedRoleView role;  // with the draft's levels
  FirstJoinLevels levels;
  std::string export_path;
  bool saving = false;
  bool saved = false;  // saved, effective when the mesh's service starts again
  std::optional<std::string> warning;
  bool ports_allowed = false;
  // The mesh's consent buttons; empty while its row has no sharing status.
  std::vector<SharingDesktopAction> desktop_actions;
  friend bool operator==(const SharingStepView&, const SharingStepView&) = default;
};

struct InviteWizardState {
  std::string instance;
  std::string mesh_name;          // as configured, may be empty
  std::string mesh_display_name;  // "My Mesh" for an empty or default name
  bool first_device = false;
  ServiceReadiness readiness;
  InvitePhase phase;  // never Restarting
  std::optional<std::string> link;
  std::optional<PendingJoinRequest> pending_approval;
  std::string joined_device_name;
  bool joining = false;
  bool renewing = false;
  bool require_approval = false;
  uint64_t lifetime_secs = 0;
  uint64_t seconds_left = 0;
  std::optional<JoinedRoleView> role;
  std::optional<SharingStepView> sharing;
  friend bool operator==(const InviteWizardState&, const InviteWizardState&) = default;
};

InviteWizardState build_invite_wizard_state(std::string instance, std::string mesh_name, bool first_device,
                                            ServiceReadiness readiness, const InviteViewState& view,
                                            std::string device_name, Clock::Instant now);

}  // namespace corvanta::app::workflow
