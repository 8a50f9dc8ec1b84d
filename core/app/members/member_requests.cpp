/*
 * Sends member requests to a mesh's daemon and stores the resulting lists in the model. A request
 * passes through one function that turns transport failures and the daemon's error replies into
 * user texts; the callers above it check that the reply is of the expected kind. Lists are stored
 * in a single state update that first rejects stale ones, using a per-mesh generation counter, an
 * attach stamp or both. Membership changes are worked out inside that update and reported after
 * it, with the lock released.
 */
#include "core/app/members/member_requests.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/app/model_access.hpp"
#include "core/base/utf8.hpp"
#include "core/control/member_target.hpp"

namespace corvanta::app {

namespace {

// A short name for a member without one: its peer id's first 8 characters.
std::string peer_id_prefix(std::string_view peer_id) {
  // Counts characters, not bytes, so the cut never splits a valid UTF-8 sequence. Malformed bytes
  // are stepped over as one character. An id of fewer than eight characters is kept whole, and
  // "zyxwvutsrqpo" becomes "zyxwvuts".
  size_t end = 0;
  for (int chars = 0; chars < 8 && end < peer_id.size(); ++chars) {
    size_t bad = 0;
    size_t length = utf8::sequence_length(peer_id.substr(end), bad);
    end += length ? length : bad;
  }
  return std::string(peer_id.substr(0, end));
}

std::string member_name(const control::MemberRowWire& member) {
  return member.name.empty() ? peer_id_prefix(member.peer_id) : member.name;
}

bool administers(const MemberList& list) {
  // An unknown own role counts as not administering, so no changes are reported for it.
  if (!list.own_role) return false;
  auto kind = list.own_role->kind;
  return kind == OwnRole::Kind::Owner || kind == OwnRole::Kind::Admin;
}

bool same_ids_in_order(const MemberList& before, const MemberList& after) {
  return std::ranges::equal(before.members, after.members, {}, &control::MemberRowWire::peer_id,
                            &control::MemberRowWire::peer_id);
}

// Compares ids alone: a renamed member is no change, and a mere reordering gives an empty result.
// Additions come first, in the new list's order, then removals in the old list's order.
std::vector<MembershipChange> membership_changes(const MemberList& before, const MemberList& after) {
  // The usual change (a member's presence or role) keeps every id where it was: nobody came or went.
  if (same_ids_in_order(before, after)) return {};
  // The sets hold views into the two lists, which must stay unchanged while they are in use; the
  // names put into the result are copies.
  std::set<std::string_view> old_ids, new_ids;
  for (const auto& member : before.members) old_ids.insert(member.peer_id);
  for (const auto& member : after.members) new_ids.insert(member.peer_id);
  std::vector<MembershipChange> changes;
  for (const auto& member : after.members) {
    if (!old_ids.contains(member.peer_id)) changes.push_back({MembershipChange::Kind::Added, member_name(member)});
  }
  for (const auto& member : before.members) {
    if (!new_ids.contains(member.peer_id)) changes.push_back({MembershipChange::Kind::Removed, member_name(member)});
  }
  return changes;
}

// The two checks are independent, and failing either one drops the list. Generations are compared
// for equality, so one bump since the poll began is enough: a list read at 4 is stale at 5.
bool stale(const MeshEntry& entry, bool check_generation, uint64_t expected_generation,
           const std::optional<MemberListStamp>& stamp) {
  if (stamp && !MeshOperation::attach_holds(entry, *stamp)) return true;
  return check_generation && entry.runtime.members_generation != expected_generation;
}

// A model built without a transport reaches no daemon.
Expected<control::ControlReply, std::string> model_request(const AppModel& model, std::string_view mesh_id,
                                                           const control::ControlRequest& request) {
  const auto& transport = model.context().control_transport;
  if (!transport) return std::unexpected(std::string(kDaemonNotRunning));
  return mesh_daemon_request(*transport, mesh_id, request, kMeshRequestLimit);
}

}  // namespace

Expected<control::ControlReply, std::string> mesh_daemon_request(control::ControlTransport& transport,
                                                                 std::string_view mesh_id,
                                                                 const control::ControlRequest& request,
                                                                 Clock::Duration limit) {
  auto reply = transport.control_request(mesh_id, request, limit);
  if (!reply) {
    // An unreachable daemon gets the same text as a model without a transport; other control
    // errors keep their own.
    if (reply.error().kind == control::ControlError::Kind::NotResponding) {
      return std::unexpected(std::string(kDaemonNotRunning));
    }
    return std::unexpected(reply.error().text());
  }
  // The daemon's refusal arrives as a successful transport result, so it has to be turned into a
  // failure here, before callers look at the reply's kind.
  if (auto* error = std::get_if<control::reply::Error>(&*reply)) return std::unexpected(std::move(error->message));
  return std::move(*reply);
}

MemberList member_list_from_reply(control::reply::Members reply) {
  return MemberList{std::move(reply.mesh_id), std::move(reply.members), std::move(reply.own_role),
                    std::move(reply.members_fp)};
}

Expected<control::reply::Members, std::string> fetch_members_reply(const AppModel& model,
                                                                   std::string_view mesh_id) {
  auto reply = model_request(model, mesh_id, control::request::Members{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto* members = std::get_if<control::reply::Members>(&*reply);
  if (!members) return std::unexpected(std::string(kUnexpectedDaemonReply));
  return std::move(*members);
}

Expected<MemberList, std::string> request_members(const AppModel& model, std::string_view mesh_id) {
  auto reply = fetch_members_reply(model, mesh_id);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return member_list_from_reply(std::move(*reply));
}

Expected<void, std::string> request_ok(const AppModel& model, std::string_view mesh_id,
                                       const control::ControlRequest& request) {
  auto reply = model_request(model, mesh_id, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A reply of another kind is a failure too, so success means that the daemon acknowledged the
  // request.
  if (!std::holds_alternative<control::reply::Ok>(*reply)) return std::unexpected(std::string(kUnexpectedDaemonReply));
  return {};
}

Expected<void, std::string> set_member_role(AppModel& model, std::string_view mesh_id, std::string_view peer_id,
                                            bool admin) {
  // A poll already in flight read the old generation and is dropped when it lands.
  bump_members_generation(model, mesh_id);
  auto changed = request_ok(model, mesh_id, control::request::MemberRole{std::string(peer_id), admin});
  // On failure nothing is fetched and the stored list stays, but the generation remains bumped, so
  // a poll in flight is still dropped.
  if (!changed) return changed;
  // Read after the role change and before the fetch. If another change bumps the counter from 1 to
  // 2 meanwhile, the list fetched under 1 is dropped instead of overwriting newer data.
  uint64_t generation = members_generation_of(model, mesh_id);
  // The role change itself succeeded; a failed refresh leaves the next poll to show it.
  if (auto list = request_members(model, mesh_id)) {
    apply_member_list(model, mesh_id, std::move(*list), true, generation, std::nullopt);
  }
  return {};
}

Expected<MemberLookup, std::string> mesh_peer_query(const AppModel& model, std::string_view mesh_id,
                                                    std::string_view peer_reference,
                                                    const std::optional<OwnRole>& role_hint) {
  // Tries to resolve the reference from what the caller already knows, which saves a round trip;
  // the daemon is asked for its list only when that gives nothing.
  std::optional<control::MemberTarget> target = control::member_target_from_known(peer_reference, role_hint);
  if (!target) {
    auto members = fetch_members_reply(model, mesh_id);
    if (!members) return std::unexpected(std::move(members.error()));
    target = control::member_target_from_members(peer_reference, role_hint, *members);
  }
  return MemberLookup{std::move(target->peer_id), std::move(target->target_role), std::move(target->own_role),
                      target->unresolved};
}

void apply_member_list(AppModel& model, std::string_view mesh_id, MemberList list, bool check_generation,
                       uint64_t expected_generation, std::optional<MemberListStamp> stamp) {
  std::string mesh_name;
  // The staleness check, comparison and store share one state update, so no other writer can slip
  // in between. The mesh name is copied out in the same step, ready for the sink call after the
  // lock is gone.
  auto changes = update_state(model, [&](ModelState& state) {
    std::vector<MembershipChange> found;
    MeshEntry* entry = state.find(mesh_id);
    if (!entry || stale(*entry, check_generation, expected_generation, stamp)) return found;
    // An equal list is left alone, so it neither replaces the stored one nor reports anything.
    if (entry->runtime.members && *entry->runtime.members == list) return found;
    // The first list for a mesh has nothing to compare with, and one with another mesh id would
    // show its whole membership as changed. The comparison must come before the move below, which
    // overwrites the old list.
    if (entry->runtime.members && entry->runtime.members->mesh_id == list.mesh_id && administers(list)) {
      found = membership_changes(*entry->runtime.members, list);
    }
    entry->runtime.members = std::move(list);
    mesh_name = entry->settings.draft.mesh_name.empty() ? entry->id : entry->settings.draft.mesh_name;
    return found;
  });
  const auto& sink = model.context().membership_sink;
  if (!sink) return;
  for (const MembershipChange& change : changes) sink->notify_membership_changed(change, mesh_name);
}

void bump_members_generation(AppModel& model, std::string_view mesh_id) {
  update_state(model, [&](ModelState& state) {
    // An unknown mesh is ignored, since it may have been removed while a request was running.
    if (MeshEntry* entry = state.find(mesh_id)) ++entry->runtime.members_generation;
  });
}

uint64_t members_generation_of(const AppModel& model, std::string_view mesh_id) {
  return read_state(model, [&](const ModelState& state) -> uint64_t {
    const MeshEntry* entry = state.find(mesh_id);
    // Zero for an unknown mesh is harmless when passed on, because storing a list looks the entry
    // up again and drops it if missing.
    return entry ? entry->runtime.members_generation : 0;
  });
}

}  // namespace corvanta::app
