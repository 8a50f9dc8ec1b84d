/*
 * Turns one reply line into the ControlReply alternative its `kind` selects. The line is first
 * read into an envelope, one set of mostly optional fields shared by the kinds, and typed_reply
 * then picks out the fields its kind uses, moving the lists rather than copying them. A missing
 * field that would leave the reply without meaning makes it malformed; other missing fields fall
 * back to a default. A kind not listed here still decodes, as Unknown.
 */
#include "core/control/control_reply.hpp"

#include <limits>

namespace corvanta::control {
namespace {

using Reply = Expected<ControlReply, ControlError>;

std::unexpected<ControlError> malformed() { return std::unexpected(ControlError::malformed_response()); }

// Nothing unless the value is an integer within int32_t. The range is checked before the cast
// because 3000000000 fits int64_t but not int32_t. A code dropped here does not spoil the reply,
// which keeps its message.
std::optional<int32_t> error_code(const std::optional<json::Value>& code) {
  if (!code) return std::nullopt;
  std::optional<int64_t> number = code->as_i64();
  if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*number);
}

// Needs the mesh id and the member list, though the list may be empty. Both are moved out, so the
// envelope must not be read for them afterwards.
Reply members_reply(protocol::Envelope& e) {
  if (!e.mesh_id || !e.members) return malformed();
  reply::Members r;
  r.mesh_id = std::move(*e.mesh_id);
  r.members = std::move(*e.members);
  r.mesh_name = e.mesh_name.value_or("");
  r.owner = e.owner.value_or("");
  r.own_role = e.own_role.value_or(MemberRole::Kind::Member);
  // `removed` can arrive in more than one form. Only the list of rows is taken; another form, such
  // as a single object, leaves r.removed empty without failing the reply.
  if (e.removed) {
    if (auto* rows = std::get_if<std::vector<RemovedRowWire>>(&*e.removed)) r.removed = std::move(*rows);
  }
  r.members_fp = e.members_fp.value_or("");
  r.synced_with_rendezvous = e.synced_with_rendezvous.value_or(false);
  r.entries = e.entries.value_or(0);
  r.bytes = e.bytes.value_or(0);
  r.limit_bytes = e.limit_bytes.value_or(0);
  return r;
}

// Kinds are compared exactly, so "OK" is Unknown and not Ok. `kind` refers into the envelope, so a
// branch may move other fields out but must leave e.kind alone while it is still needed.
Reply typed_reply(protocol::Envelope& e) {
  const std::string& kind = e.kind;
  // A hello without a version gives 0, which differs from kControlProtocolVersion.
  if (kind == "hello") return reply::Hello{e.protocol_version.value_or(0)};
  if (kind == "peer_list") {
    if (!e.peers) return malformed();
    return reply::PeerList{std::move(*e.peers), e.rendezvous_live.value_or(false)};
  }
  if (kind == "status") {
    auto status = decode_status_reply(e);
    if (!status) return std::unexpected(std::move(status).error());
    return reply::Status{std::make_unique<StatusReply>(std::move(*status))};
  }
  if (kind == "ok") return reply::Ok{e.message.value_or("")};
  if (kind == "info") return reply::Info{e.message.value_or(""), std::move(e.relay)};
  if (kind == "invite_ready") return reply::InviteReady{e.uri.value_or(""), e.expires_secs.value_or(0)};
  if (kind == "invite") {
    std::optional<InviteStep> step = decode_invite_step(e);
    if (!step) return malformed();
    return reply::Invite{std::move(*step)};
  }
  if (kind == "error") return reply::Error{e.message.value_or(""), error_code(e.code)};
  if (kind == "desktop_refused") {
    std::optional<std::string> code;
    // This kind carries its code as a string in the same field where "error" carries a number. A
    // number gives no code, while an empty string stays a code that is present.
    if (e.code && e.code->is_string()) code = *e.code->as_string();
    return reply::DesktopRefused{e.message.value_or(""), std::move(code)};
  }
  if (kind == "members") return members_reply(e);
  if (kind == "member_remove_preview") {
    if (!e.rows) return malformed();
    return reply::MemberRemovePreview{std::move(*e.rows)};
  }
  if (kind == "rendezvous_check") {
    // False is a real answer here, so a missing `reachable` is refused instead of being read as
    // unreachable.
    if (!e.reachable) return malformed();
    return reply::RendezvousCheck{*e.reachable, e.login.value_or(false), e.uploaded.value_or(false),
                                  e.warnings.value_or(std::vector<std::string>{})};
  }
  if (kind == "access") {
    if (!e.access) return malformed();
    return reply::Access{wire_access_map(*e.access), e.restart_required.value_or(false)};
  }
  return reply::Unknown{kind};
}

}  // namespace

// Copies what it needs and leaves the envelope intact. Absent details become empty strings, false
// or the Member role; only the step word and the reason for "ended" are required.
std::optional<InviteStep> decode_invite_step(const protocol::Envelope& e) {
  if (!e.step) return std::nullopt;
  const std::string& step = *e.step;
  if (step == "scanned") return invite_step::Scanned{};
  if (step == "approval_requested") {
    return invite_step::ApprovalRequested{e.peer_id.value_or(""), e.display_name.value_or("")};
  }
  if (step == "decided") return invite_step::Decided{e.approved.value_or(false)};
  if (step == "joined") return invite_step::Joined{e.peer_id.value_or(""), e.display_name.value_or("")};
  if (step == "role") {
    return invite_step::Role{e.peer_id.value_or(""), e.message.value_or(""),
                             e.role.value_or(MemberRole::Kind::Member), e.ok.value_or(false)};
  }
  if (step == "ended") {
    // Comparing an empty optional with a string is false, so a missing reason falls through to the
    // final return just as an unknown one does, "Expired" with a capital included.
    if (e.reason == "expired") return invite_step::Ended{InviteEndReason::Expired};
    if (e.reason == "revoked") return invite_step::Ended{InviteEndReason::Revoked};
  }
  return std::nullopt;
}

Expected<ControlReply, ControlError> decode_control_reply(std::string_view line) {
  json::Document scratch;
  return decode_control_reply(line, scratch);
}

Expected<ControlReply, ControlError> decode_control_reply(std::string_view line, json::Document& scratch) {
  // Whatever the reason the envelope could not be read, the caller gets the same error. This
  // happens before the kind is looked at, so a bad row in a field the kind ignores still refuses
  // the line.
  auto envelope = protocol::read_envelope(line, scratch);
  if (!envelope) return malformed();
  return typed_reply(*envelope);
}

}  // namespace corvanta::control
