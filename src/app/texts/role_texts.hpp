#pragma once
// The texts of a device's role section: its lookup and change states, what it
// can use on this computer and what is not shared with it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rules/access_level.hpp"
#include "src/app/texts/peer_texts.hpp"

namespace corvanta::app::texts {

// Shell, desktop, files, file writes, ports.
using SharingLevels = desktop::SharingLevels;
// What a device of one role can use of this computer (`granted`: view-only
// flag and service) and what it cannot (`denied`: the level that keeps it out).
using SharingPlan = desktop::ServiceAccessLists;

struct RoleSectionState {
  std::string name;  // may be empty
  std::optional<std::string> member_id;
  std::optional<std::string> note;
  std::optional<Role> role;
  std::optional<Role> own_role;
  bool looking_up = false;
  bool lookup_failed = false;
  bool changing = false;
  bool promoted = false;
  friend bool operator==(const RoleSectionState&, const RoleSectionState&) = default;
};

// One service not shared with the device, and what sharing it would set.
struct NotSharedEntry {
  std::string service_name;
  std::string reason;
  std::string share_label;
  AccessLevel level = AccessLevel::Off;
  AccessLevel target_level = AccessLevel::Off;
  // The service's place among the sharing settings (Shell 0, Files 1, File
  // changes 2, Ports 3, Remote Desktop 4): what `SetShareLevel.which` carries.
  uint8_t setting = 0;
  friend bool operator==(const NotSharedEntry&, const NotSharedEntry&) = default;
};

struct PeerSharingTexts {
  std::string can_use_heading;
  std::vector<std::pair<std::string, std::optional<std::string>>> can_use;  // label, qualifier
  std::string not_shared_heading;
  std::vector<NotSharedEntry> not_shared;
  std::optional<std::string> nothing_text;
  std::optional<std::string> hint;
  bool is_inline = false;  // the sharing controls stand right below the texts
  friend bool operator==(const PeerSharingTexts&, const PeerSharingTexts&) = default;
};

struct PeerRoleTexts {
  std::string title;
  std::optional<std::string> lookup_text;
  std::optional<std::string> note;
  std::optional<PeerSharingTexts> sharing;
  std::optional<std::string> promoted_title;
  std::optional<std::string> promoted_summary;
  std::optional<Role> role;
  std::optional<std::string> status_label;
  bool is_admin = false;
  bool can_change = false;
  friend bool operator==(const PeerRoleTexts&, const PeerRoleTexts&) = default;
};

// Which roles a level admits: member all three, admin Owner and Admin, owner
// only Owner, off nobody; any other role word is never admitted.
bool level_admits_role(AccessLevel level, const std::optional<Role>& role);

// Files (with File changes) first, then Shell, Remote Desktop and, when
// `ports_counted`, Ports; a service at off is in neither list.
SharingPlan plan_peer_sharing(const SharingLevels& levels, const Role& role, bool ports_counted);

PeerRoleTexts peer_role_texts(const RoleSectionState& state, const SharingLevels& levels, bool ports_counted,
                              bool is_inline);
std::optional<std::string> member_lookup_text(const RoleSectionState& state);
PeerSharingTexts peer_sharing_texts(const SharingPlan& plan, const std::string& name, bool is_inline);
std::pair<std::string, std::optional<std::string>> access_level_label(bool view_only, SharedService service);
NotSharedEntry not_shared_entry(AccessLevel level, SharedService service, bool peer_is_admin);
std::string peer_access_summary(const SharingPlan& plan);
std::string now_admin_text(const std::string& name);
// "a", "a and b", "a, b and c"; empty for no names.
std::string join_names(const std::vector<std::string>& names);

std::string_view shared_service_name(SharedService service);

}  // namespace corvanta::app::texts
