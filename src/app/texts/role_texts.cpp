/*
 * Words a device's role section from its lookup and change state and this computer's sharing
 * levels. peer_role_texts drives the rest: for a listed role it has plan_peer_sharing sort the
 * services into granted and denied, and peer_sharing_texts turns that plan into labels, entries
 * and a hint. After a promotion it makes a second plan, for an admin, and sums it up in prose. The
 * rules of who is admitted come from the desktop namespace, and the functions keep no state
 * between calls.
 */
#include "src/app/texts/role_texts.hpp"

namespace corvanta::app::texts {
namespace {

// A missing role and a word outside the listed ones both count as no.
bool is_owner_or_admin(const std::optional<Role>& role) {
  return role && (role->kind == Role::Kind::Owner || role->kind == Role::Kind::Admin);
}

// True only when the role is set, so peer_role_texts may dereference it after this check.
bool is_listed_role(const std::optional<Role>& role) {
  return is_owner_or_admin(role) || (role && role->kind == Role::Kind::Member);
}

// The settings are ordered differently from SharedService, so the enum value cannot be cast: Files
// is 0 there and 1 here. A wrong number would change another service's level.
uint8_t sharing_setting_of(SharedService service) {
  switch (service) {
    case SharedService::Shell: return 0;
    case SharedService::Files: return 1;
    case SharedService::FileChanges: return 2;
    case SharedService::Ports: return 3;
    case SharedService::RemoteDesktop: return 4;
  }
  return 0;
}

}  // namespace

std::string_view shared_service_name(SharedService service) {
  switch (service) {
    case SharedService::Files: return "Files";
    case SharedService::FileChanges: return "File changes";
    case SharedService::Shell: return "Shell";
    case SharedService::RemoteDesktop: return "Remote Desktop";
    case SharedService::Ports: return "Ports";
  }
  // Reached only by a value without a case above.
  return {};
}

bool level_admits_role(AccessLevel level, const std::optional<Role>& role) {
  return desktop::level_admits_role(level, role);
}

SharingPlan plan_peer_sharing(const SharingLevels& levels, const Role& role, bool ports_counted) {
  return desktop::service_access_lists(levels, role, ports_counted);
}

// The order is a precedence: a running lookup hides an earlier failure, and either one hides the
// line about the own role.
std::optional<std::string> member_lookup_text(const RoleSectionState& state) {
  if (state.looking_up) return "Looking up " + state.name + " in the member list\u2026";
  if (state.lookup_failed) return "Couldn't identify " + state.name + " in the member list.";
  if (!is_owner_or_admin(state.own_role)) {
    return "You can give a device at most your own role. Ask an admin or the owner to make it an admin.";
  }
  return std::nullopt;
}

std::pair<std::string, std::optional<std::string>> access_level_label(bool view_only, SharedService service) {
  std::optional<std::string> qualifier;
  // Only Files gets a qualifier; for another service `view_only` is ignored.
  if (service == SharedService::Files) qualifier = view_only ? "View only" : "View and change";
  return {std::string(shared_service_name(service)), std::move(qualifier)};
}

NotSharedEntry not_shared_entry(AccessLevel level, SharedService service, bool peer_is_admin) {
  NotSharedEntry entry;
  entry.service_name = shared_service_name(service);
  // Any level but Owner reads as admin-only, which suits the plan's denied list: a service at off
  // is not in it.
  entry.reason = level == AccessLevel::Owner ? "Only the mesh owner can use it" : "Only admins can use it";
  entry.share_label = peer_is_admin ? "Share with admins" : "Share with members";
  // The narrowest level that lets the device in: Admin for an admin, which still keeps members
  // out, and Member otherwise.
  entry.target_level = peer_is_admin ? AccessLevel::Admin : AccessLevel::Member;
  entry.level = level;
  entry.setting = sharing_setting_of(service);
  return entry;
}

PeerSharingTexts peer_sharing_texts(const SharingPlan& plan, const std::string& name, bool is_inline) {
  const bool admin = plan.role.kind == Role::Kind::Admin;
  PeerSharingTexts texts;
  texts.is_inline = is_inline;
  for (const auto& [view_only, service] : plan.granted) texts.can_use.push_back(access_level_label(view_only, service));
  for (const auto& [level, service] : plan.denied) texts.not_shared.push_back(not_shared_entry(level, service, admin));
  // With every service off both lists are empty, and neither this line nor the hint appears.
  if (texts.can_use.empty() && !texts.not_shared.empty()) {
    texts.nothing_text = name + " can't use anything on this computer yet";
  }
  if (!texts.not_shared.empty()) {
    std::string hint;
    // Inline, the hint points at the controls below and says that the change is saved at once;
    // elsewhere it sends the user to the mesh's Settings.
    if (is_inline) {
      hint = admin ? "Sharing sets its level below to Admins. It's saved right away."
                   : "Sharing sets its level below to Members, so every device in the mesh can use it. It's saved "
                     "right away.";
    } else {
      hint = admin ? "To share it, set its level to Admins in this mesh's Settings."
                   : "To share it, set its level to Members in this mesh's Settings.";
    }
    // Promotion opens only what stands at Admin. With Files at Admin and Shell at Owner, the hint
    // names Files alone.
    if (!admin) {
      std::vector<std::string> for_admins;
      for (const NotSharedEntry& entry : texts.not_shared) {
        if (entry.level == AccessLevel::Admin) for_admins.push_back(entry.service_name);
      }
      if (!for_admins.empty()) {
        hint += " Making " + name + " an admin gives it " + join_names(for_admins) + " instead.";
      }
    }
    texts.hint = std::move(hint);
  }
  texts.can_use_heading = name + " can use";
  texts.not_shared_heading = "Not shared with " + name;
  return texts;
}

// The closing sentences speak of an admin whatever role the plan holds, so pass a plan made for
// Admin.
std::string peer_access_summary(const SharingPlan& plan) {
  std::string first;
  if (plan.granted.empty()) {
    first = "Nothing on this computer is shared with it yet.";
  } else {
    std::vector<std::string> items;
    for (const auto& [view_only, service] : plan.granted) {
      std::string item(shared_service_name(service));
      if (view_only) item += " (view only)";
      items.push_back(std::move(item));
    }
    first = "On this computer it can use " + join_names(items) + ".";
  }
  return first +
         " As an admin it can also help manage the mesh, including its devices and rendezvous. Make only your own "
         "devices admins.";
}

std::string now_admin_text(const std::string& name) { return name + " is now an admin"; }

std::string join_names(const std::vector<std::string>& names) {
  // front() needs at least one name, so the empty list leaves here.
  if (names.empty()) return {};
  std::string out = names.front();
  for (size_t i = 1; i < names.size(); ++i) {
    // For a, b, c: i = 1 adds ", b", and i = 2, the last, adds " and c".
    out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

PeerRoleTexts peer_role_texts(const RoleSectionState& state, const SharingLevels& levels, bool ports_counted,
                              bool is_inline) {
  PeerRoleTexts texts;
  // Only the title replaces an empty name; the other texts use it as it is.
  texts.title = (state.name.empty() ? std::string("Device") : state.name) + "'s role";
  texts.lookup_text = member_lookup_text(state);
  texts.note = state.note;
  texts.role = state.role;
  if (is_listed_role(state.role)) {
    texts.sharing = peer_sharing_texts(plan_peer_sharing(levels, *state.role, ports_counted), state.name, is_inline);
  }
  if (state.promoted) {
    texts.promoted_title = now_admin_text(state.name);
    // Planned for Admin and not for state.role, so the summary does not depend on the role already
    // being updated.
    texts.promoted_summary = peer_access_summary(plan_peer_sharing(levels, Role(Role::Kind::Admin), ports_counted));
  }
  // A change outranks a lookup when both are running.
  if (state.changing) {
    texts.status_label = "Changing role";
  } else if (state.looking_up) {
    texts.status_label = "Looking up role";
  }
  texts.is_admin = state.role && state.role->kind == Role::Kind::Admin;
  // Needs a role and a member id, and nothing in progress. An unlisted role word is enough here,
  // although it gets no sharing texts.
  texts.can_change = is_owner_or_admin(state.own_role) && state.role && state.member_id && !state.changing &&
                     !state.looking_up;
  return texts;
}

}  // namespace corvanta::app::texts
