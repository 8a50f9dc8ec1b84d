#pragma once
// Who may use which service a computer shares, and whether the viewer can open
// a desktop on a host now. Pure functions of what the daemon reported.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/control/mesh_target.hpp"
#include "core/control/open_word.hpp"
#include "core/control/wire_rows.hpp"
#include "desktop/core/daemon_records.hpp"
#include "core/rules/access_level.hpp"

namespace corvanta::desktop {

using control::LinkKind;
using control::MemberRole;
using control::PeerEntryWire;

// Shell, desktop, files, writes (file changes), ports.
using SharingLevels = std::array<AccessLevel, 5>;

enum class ServiceCode : uint8_t { Files = 0, FileChanges = 1, Shell = 2, RemoteDesktop = 3, Ports = 4 };

struct ServiceAccessLists {
  std::vector<std::pair<bool, ServiceCode>> granted;         // (view only, service)
  std::vector<std::pair<AccessLevel, ServiceCode>> denied;   // (the level that keeps the peer out, service)
  MemberRole role;
  friend bool operator==(const ServiceAccessLists&, const ServiceAccessLists&) = default;
};

struct HostStatus {
  std::optional<LinkKind> link;  // absent while the host's link is not known
  bool online = false;
  bool allowed = false;          // this device may open a desktop on the host
  bool attached = false;
  bool suspended = false;
  uint8_t daemon_support = 0;    // 0 not known, 1 the daemon cannot open desktop sessions, 2 it can
  uint8_t state = 0;             // the mesh state byte, or 5 when the host entry is closed
  friend bool operator==(const HostStatus&, const HostStatus&) = default;
};

inline constexpr uint8_t kHostEntryClosed = 5;

// An absent or unrecognised role is admitted by no level.
bool level_admits_role(AccessLevel level, const std::optional<MemberRole>& role);

// The level the peer advertises for `service`; none without an access map, a
// key for the service, or one of the four level words (compared byte for byte).
std::optional<AccessLevel> service_access_level(const PeerEntryWire& peer, std::string_view service);

bool service_access_allowed(const PeerEntryWire& peer, std::string_view service,
                            const std::optional<MemberRole>& role);

// What a peer of `role` can and cannot use of this computer, in the order the
// peer page lists them.
ServiceAccessLists service_access_lists(const SharingLevels& levels, const MemberRole& role, bool include_ports);

// File changes are never shared more widely than files.
SharingLevels effective_sharing_levels(const SharingLevels& levels);

// `target` is the host entry's copy of its mesh's target, null when it has none.
HostStatus viewer_host_status(const control::MeshTargetCopy* target, std::string_view host_peer_id,
                              bool target_applied, bool attached, bool suspended, bool closed);

// Whether a gesture of `gesture_class` (0 zoom, 1 and 2 the others) may be sent
// on a stream: the capture's capability bytes 2 and 3 and the host's input
// capabilities must both allow it.
bool gesture_permitted(uint32_t capabilities, const daemon_record::StreamDescription& stream, uint8_t gesture_class);

// "direct" or "lan": the link is not relayed.
bool link_is_direct(const std::optional<LinkKind>& link);

}  // namespace corvanta::desktop
