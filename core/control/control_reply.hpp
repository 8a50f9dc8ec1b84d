#pragma once
// The typed reply of one control reply line, selected by its `kind`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/shared_value.hpp"
#include "core/control/control_error.hpp"
#include "core/control/envelope.hpp"
#include "core/control/status_reply.hpp"
#include "core/control/wire_rows.hpp"

namespace corvanta::control {

namespace invite_step {
struct Scanned {
  friend bool operator==(const Scanned&, const Scanned&) = default;
};
struct ApprovalRequested {
  std::string peer_id;
  std::string display_name;
  friend bool operator==(const ApprovalRequested&, const ApprovalRequested&) = default;
};
struct Decided {
  bool approved = false;
  friend bool operator==(const Decided&, const Decided&) = default;
};
struct Joined {
  std::string peer_id;
  std::string display_name;
  friend bool operator==(const Joined&, const Joined&) = default;
};
struct Role {
  std::string peer_id;
  std::string message;
  MemberRole role{MemberRole::Kind::Member};
  bool ok = false;
  friend bool operator==(const Role&, const Role&) = default;
};
enum class EndReason { Expired, Revoked };
struct Ended {
  EndReason reason = EndReason::Expired;
  friend bool operator==(const Ended&, const Ended&) = default;
};
}  // namespace invite_step

using InviteStep = std::variant<invite_step::Scanned, invite_step::ApprovalRequested, invite_step::Decided,
                                invite_step::Joined, invite_step::Role, invite_step::Ended>;
using InviteEndReason = invite_step::EndReason;

namespace reply {
struct Hello {
  uint32_t protocol_version = 0;
};
// The lists are shared: a reply read again from the same line costs no copy.
struct PeerList {
  SharedList<PeerEntryWire> peers;
  bool rendezvous_live = false;
};
// Held through a pointer so the other replies stay small.
struct Status {
  std::unique_ptr<StatusReply> status;
};
struct Ok {
  std::string message;
};
struct Info {
  std::string message;
  std::optional<std::string> relay;
};
struct InviteReady {
  std::string uri;
  uint64_t expires_secs = 0;
};
struct Invite {
  InviteStep step;
};
struct Error {
  std::string message;
  std::optional<int32_t> code;
};
struct DesktopRefused {
  std::string message;
  std::optional<std::string> code;
};
struct Members {
  std::string mesh_id;
  SharedList<MemberRowWire> members;
  std::string mesh_name;
  std::string owner;
  MemberRole own_role{MemberRole::Kind::Member};
  std::vector<RemovedRowWire> removed;
  std::string members_fp;
  bool synced_with_rendezvous = false;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  uint64_t limit_bytes = 0;
};
struct MemberRemovePreview {
  std::vector<PreviewRowWire> rows;
};
struct RendezvousCheck {
  bool reachable = false;
  bool login = false;
  bool uploaded = false;
  std::vector<std::string> warnings;
};
struct Access {
  AccessMap access;
  bool restart_required = false;
};
// A kind this client does not know; the caller decides what it means.
struct Unknown {
  std::string kind;
};
}  // namespace reply

using ControlReply =
    std::variant<reply::Hello, reply::PeerList, reply::Status, reply::Ok, reply::Info, reply::InviteReady,
                 reply::Invite, reply::Error, reply::DesktopRefused, reply::Members, reply::MemberRemovePreview,
                 reply::RendezvousCheck, reply::Access, reply::Unknown>;

// Every failure is "malformed response"; an "error" reply decodes successfully.
Expected<ControlReply, ControlError> decode_control_reply(std::string_view line);
// The same, parsing into `scratch`, whose room is reused.
Expected<ControlReply, ControlError> decode_control_reply(std::string_view line, json::Document& scratch);

// Nothing when the step word is missing or unknown, or "ended" lacks a valid reason.
std::optional<InviteStep> decode_invite_step(const protocol::Envelope& envelope);

}  // namespace corvanta::control
