#include "desktop/core/host_access.hpp"

#include <algorithm>

namespace corvanta::desktop {

namespace {

using Role = MemberRole::Kind;
using Link = LinkKind::Kind;

constexpr std::string_view kDesktopService = "desktop";

// The narrowest level that still admits the role; 0 for roles no level admits.
uint8_t role_rank(const std::optional<MemberRole>& role) {
  if (!role) return 0;
  switch (role->kind) {
    case Role::Owner: return 1;
    case Role::Admin: return 2;
    case Role::Member: return 3;
    default: return 0;
  }
}

bool usable_for_desktop(const LinkKind& link) {
  return link.kind == Link::Direct || link.kind == Link::Lan || link.kind == Link::Relayed || link.kind == Link::None;
}

// One service of the lists: granted as full use, denied with its level, or nothing when off.
void list_service(ServiceAccessLists& lists, AccessLevel level, ServiceCode code) {
  if (level == AccessLevel::Off) return;
  if (level_admits_role(level, lists.role)) {
    lists.granted.emplace_back(false, code);
  } else {
    lists.denied.emplace_back(level, code);
  }
}

}  // namespace

bool level_admits_role(AccessLevel level, const std::optional<MemberRole>& role) {
  uint8_t rank = role_rank(role);
  return rank != 0 && rank <= static_cast<uint8_t>(level);
}

std::optional<AccessLevel> service_access_level(const PeerEntryWire& peer, std::string_view service) {
  if (!peer.access) return std::nullopt;
  auto found = peer.access->find(std::string(service));
  if (found == peer.access->end()) return std::nullopt;
  return access_level_from_word(found->second);
}

bool service_access_allowed(const PeerEntryWire& peer, std::string_view service,
                            const std::optional<MemberRole>& role) {
  auto level = service_access_level(peer, service);
  return level && level_admits_role(*level, role);
}

ServiceAccessLists service_access_lists(const SharingLevels& levels, const MemberRole& role, bool include_ports) {
  auto [shell, desktop, files, writes, ports] = levels;
  ServiceAccessLists lists{.granted = {}, .denied = {}, .role = role};
  if (files != AccessLevel::Off) {
    if (level_admits_role(files, role)) {
      bool may_write = level_admits_role(writes, role);
      lists.granted.emplace_back(!may_write, ServiceCode::Files);
      if (writes != AccessLevel::Off && !may_write) lists.denied.emplace_back(writes, ServiceCode::FileChanges);
    } else {
      lists.denied.emplace_back(files, ServiceCode::Files);
    }
  }
  list_service(lists, shell, ServiceCode::Shell);
  list_service(lists, desktop, ServiceCode::RemoteDesktop);
  if (include_ports) list_service(lists, ports, ServiceCode::Ports);
  return lists;
}

SharingLevels effective_sharing_levels(const SharingLevels& levels) {
  auto [shell, desktop, files, writes, ports] = levels;
  return {shell, desktop, files, std::min(files, writes), ports};
}

HostStatus viewer_host_status(const control::MeshTargetCopy* target, std::string_view host_peer_id,
                              bool target_applied, bool attached, bool suspended, bool closed) {
  const control::MeshTarget* mesh = target && target->target ? &*target->target : nullptr;
  bool ready = target_applied && mesh && mesh->status && target->mesh_state == control::kMeshStateRunning;
  HostStatus status{.attached = attached, .suspended = suspended};
  status.daemon_support = ready ? static_cast<uint8_t>(1 + mesh->status->desktop_support) : 0;
  status.state = closed ? kHostEntryClosed : target ? target->mesh_state : 0;
  if (!ready) return status;

  auto row = std::find_if(mesh->peers.begin(), mesh->peers.end(),
                          [&](const control::MeshTargetPeer& peer) { return peer.row.peer_id == host_peer_id; });
  bool found = row != mesh->peers.end();
  if (!mesh->status->peers_reported && (!found || !row->row.online)) return status;
  if (!found) {
    status.link = LinkKind(Link::None);
    return status;
  }
  const PeerEntryWire& peer = row->row;
  status.link = peer.link;
  status.online = peer.online;
  auto level = service_access_level(peer, kDesktopService);
  status.allowed = level && level_admits_role(*level, mesh->status->role) && usable_for_desktop(peer.link);
  return status;
}

bool gesture_permitted(uint32_t capabilities, const daemon_record::StreamDescription& stream, uint8_t gesture_class) {
  if ((stream.flags & description_flag::Control) != description_flag::Control) return false;
  const auto& input = stream.input_capabilities;
  if (!input || !input->bits[0]) return false;
  bool zoom_allowed = capabilities & (1u << 16);
  bool others_allowed = capabilities & (1u << 24);
  switch (gesture_class) {
    case 0: return zoom_allowed && input->bits[1];
    case 1: return others_allowed && input->bits[2];
    default: return others_allowed && input->bits[3];
  }
}

bool link_is_direct(const std::optional<LinkKind>& link) {
  return link && (link->kind == Link::Direct || link->kind == Link::Lan);
}

}  // namespace corvanta::desktop
