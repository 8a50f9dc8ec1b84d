/*
 * Runs the life of a host session's transport and tracks what its control queue reports. Starting
 * a session publishes a slot under its host and generation; releasing it settles the meter,
 * removes the slot, delivers a fence and hands the transport to the closer. Draining copies each
 * queue's control state into its slot, and a difference from the acknowledged stream identity
 * becomes a pending revocation, which holds back the video source. Borrows of the slot map end
 * before the engine or the sink is called, as those calls may change the map.
 */
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {
namespace {

// Whether a drained control state differs from the slot's: a closed or
// exhausted queue carries no detail worth reporting, and two absent kinds are
// equal.
bool control_changed(const ControlState& before, const ControlState& after) {
  namespace kind = desktop::control_kind;
  // Past this test both states have the same kind, so only the fields that kind uses are compared.
  if (before.kind != after.kind) return true;
  switch (after.kind) {
    case kind::GenerationChange: return before.generation != after.generation || before.code != after.code;
    case kind::SessionEnd: return before.reason != after.reason || before.detail != after.detail;
    case kind::NoInput:
    case kind::Undecodable: return before.code != after.code;
    default: return false;
  }
}

// A revocation tells a changed generation and a description without input
// apart; every other control change reads as the session's end.
uint8_t revocation_kind(uint8_t kind) {
  // This goes by numeric order: a kind numbered up to NoInput passes unchanged, a higher one
  // becomes SessionEnd.
  return kind <= desktop::control_kind::NoInput ? kind : uint8_t{desktop::control_kind::SessionEnd};
}

}  // namespace

// Starts nothing yet. The token's address is what later tells this session's slot from another one
// under the same key. The meter is looked up through shared_ and key_, so both must be declared
// before it.
DesktopSession::DesktopSession(ViewerOwner& owner, HostKey key, uint64_t generation)
    : key_(std::move(key)),
      generation_(generation),
      token_(std::make_shared<const SessionToken>()),
      shared_(owner.shared()),
      meter_(shared_->meter_for(key_)) {}

// A session dropped without an explicit release still gives up its slot and its transport here.
DesktopSession::~DesktopSession() {
  if (shared_ && !released_) release();
}

// Does nothing while a transport exists. The admission is taken first, so a refused session never
// spawns a transport.
void DesktopSession::start() {
  if (transport_) return;
  auto admission = shared_->closer->admit();
  if (!admission) {
    // Over the limit: a transport-less slot, which the pump ends as a lost transport.
    auto slots = shared_->slots->borrow_mut();
    (*slots)[{key_, generation_}] = SessionSlot{token_, generation_, std::nullopt, std::nullopt, {}, {}, 2};
    return;
  }
  std::string pairing;
  DesktopConnect connect;
  // Failing to make the token is not reported here. The transport starts anyway with a connect
  // that returns the error, so it surfaces as a failed handshake.
  if (auto token = make_pairing_token()) {
    pairing = std::move(*token);
    connect = [connect = shared_->connect, key = key_] { return connect(key); };
  } else {
    std::string text = token.error().text();
    connect = [text]() -> Expected<OwnedFd, desktop::HandshakeError> {
      return std::unexpected(desktop::HandshakeError::io(text));
    };
  }
  // Copied out in one statement, so the meter's borrow is over before the transport starts.
  std::shared_ptr<Meter> transport_meter = meter_->borrow_mut()->transport_meter;
  SpawnedTransport transport = shared_->start_transport(
      {key_.peer_id, std::move(pairing), generation_, std::move(connect), shared_->clock, std::move(transport_meter)});
  ControlSnapshot control = transport.queue->control_state_snapshot();
  std::optional<StreamIdentity> acknowledged;
  // Only a stream that has not changed and is not revoked counts as acknowledged from the start.
  // Otherwise the slot waits for acknowledge_stream_identity, and there is no video source until
  // then.
  if (control.identity.change_count == 0 && !control.revoked) acknowledged = control.identity;
  {
    auto slots = shared_->slots->borrow_mut();
    (*slots)[{key_, generation_}] = SessionSlot{token_, generation_, transport, acknowledged, {}, {}, 2};
  }
  // The slot got a copy, so the session and the slot now refer to the same transport.
  transport_ = std::move(transport);
  admission_ = std::move(admission);
}

bool DesktopSession::forward_start_record(uint32_t id1, uint32_t id2, uint32_t width, uint32_t height,
                                          uint8_t frame_rate, uint32_t bitrate, uint8_t flags, uint8_t option) {
  if (!transport_) return false;
  return send_start_record(transport_->handle, id1, id2, width, height, frame_rate, bitrate, flags, option);
}

// Without a transport there is nothing pending; with one, its lock covers the reset.
void DesktopSession::clear_pending_viewport() {
  if (!transport_) return;
  TransportLock lock(*transport_->handle);
  lock->pending_viewport.reset();
}

void DesktopSession::release() {
  if (released_) return;
  // Set before the work, so a second call, even one made from within the steps below, returns at
  // once.
  released_ = true;
  {
    auto meter = meter_->borrow_mut();
    meter->transport_meter->attach(std::nullopt);
    (void)meter->transport_meter->snapshot();
    if (meter->running) {
      // Adds this run to the host's total: a start of 12.0 and a present of 15.5 add 3.5. A clock
      // that reads earlier than the start adds 0.
      meter->total += std::max(shared_->now() - meter->start, 0.0);
      meter->running = false;
      meter->has_rates = false;
    }
    meter->cached_text.reset();
  }
  {
    auto slots = shared_->slots->borrow_mut();
    auto it = slots->find({key_, generation_});
    // The token check leaves a slot alone that another session has since put under the same key.
    if (it != slots->end() && it->second.token == token_ && it->second.generation == generation_) slots->erase(it);
  }
  {
    uint8_t phase = *shared_->phase->borrow_mut();
    auto sink = shared_->sink->borrow_mut();
    // A true result means the fence was not taken. It must not be lost, so the process ends
    // instead.
    if ((*sink)->deliver(sink_event::PriorityFence{key_, token_, generation_, generation_, phase})) {
      std::fputs("desktop: a native fence cannot be backpressured\n", stderr);
      std::abort();
    }
  }
  auto transport = std::exchange(transport_, std::nullopt);
  auto admission = std::exchange(admission_, std::nullopt);
  // The admission stays counted until the closer has torn the transport down.
  if (transport && admission) shared_->closer->enqueue(std::move(*transport), std::move(*admission));
}

// Returns a copy, so callers hold no borrow of the map. The host's entry names the generation that
// counts; slots of other generations are passed over.
std::optional<SessionSlot> ViewerOwner::current_slot(const HostKey& key) {
  HostEntry* entry = host_entry(key);
  if (!entry || !entry->session) return std::nullopt;
  auto slots = shared_->slots->borrow_mut();
  auto it = slots->find(SlotKeyRef{key, *entry->session});
  if (it == slots->end()) return std::nullopt;
  return it->second;
}

std::optional<SessionId> ViewerOwner::find_session_slot(const HostKey& key) {
  auto slot = current_slot(key);
  if (!slot) return std::nullopt;
  return SessionId{slot->token, slot->generation};
}

// Empty both when the host has no current session and when its slot was made over the limit
// without a transport.
std::optional<SpawnedTransport> ViewerOwner::host_transport(const HostKey& key) {
  auto slot = current_slot(key);
  return slot ? slot->transport : std::nullopt;
}

// Flag 2 means no drain has filled the slot yet, so nothing is pending. With flag 0 the identities
// decide, and a missing acknowledgement counts as a difference. Flag 1, a revoked queue, is
// pending even if the identities match.
std::optional<PendingRevocation> ViewerOwner::pending_host_revocation(const HostKey& key) {
  auto slot = current_slot(key);
  if (!slot || slot->current_flag == 2) return std::nullopt;
  if (slot->current_flag == 0 && slot->acknowledged == slot->current_identity) return std::nullopt;
  return PendingRevocation{slot->current_state, slot->current_identity, slot->current_flag};
}

// Works in two passes: first it lists the sessions under one borrow, then it handles them one by
// one, since the engine calls in between may add or remove slots.
void ViewerOwner::drain_host_revocations() {
  // The scratch list is taken for the length of the drain: a drain that the
  // engine starts from inside this one uses a list of its own.
  std::vector<DrainedSlot> started = std::move(drain_scratch_);
  size_t count = 0;
  {
    auto slots = shared_->slots->borrow_mut();
    for (const auto& [key, slot] : *slots) {
      if (!slot.transport) continue;
      // Items past count are leftovers of a longer earlier drain; they are reused before the list
      // grows.
      if (count == started.size()) started.emplace_back();
      DrainedSlot& item = started[count++];
      item.key.first.mesh_id.assign(key.first.mesh_id);
      item.key.first.peer_id.assign(key.first.peer_id);
      item.key.second = key.second;
      item.token = slot.token;
      item.queue = slot.transport->queue;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const DrainedSlot& item = started[i];
    // The transport's lock is taken with no borrow of the slots held.
    ControlSnapshot control = item.queue->control_state_snapshot();
    uint8_t flag = control.revoked ? 1 : 0;
    bool changed = false;
    {
      auto slots = shared_->slots->borrow_mut();
      auto it = slots->find(item.key);
      // The session may have ended or been replaced since it was listed; its snapshot must not
      // land in a successor's slot.
      if (it == slots->end() || it->second.token != item.token) continue;
      SessionSlot& slot = it->second;
      // A flag of 2 makes the first drain of a slot count as a change whatever the queue says.
      changed = slot.current_flag == 2 || slot.current_flag != flag || !(slot.current_identity == control.identity) ||
                control_changed(slot.current_state, control.state);
      slot.current_state = control.state;
      slot.current_identity = control.identity;
      slot.current_flag = flag;
    }
    // An unchanged slot is skipped, so a standing revocation is not announced again on every
    // drain.
    if (!changed) continue;
    const HostKey& host = item.key.first;
    if (HostEntry* entry = host_entry(host)) {
      if (recompute_wanted(*entry)) route(*entry, engine_event::Update{std::nullopt, now(), false});
      // Looked up again because routing the update may have removed the host's entry.
      if ((entry = host_entry(host))) engine_->reevaluate_controls(*entry, *this);
    }
    if (auto pending = pending_host_revocation(host)) {
      deliver_priority(sink_event::PriorityFence{host, item.token, item.key.second, item.key.second,
                                                 revocation_kind(pending->state.kind)},
                       "priority revocation cannot be backpressured");
    }
  }
  // The list keeps its storage, not the sessions it named.
  for (size_t i = 0; i < count; ++i) {
    // Otherwise the scratch list would keep the tokens and queues of ended sessions alive until
    // the next drain.
    started[i].token.reset();
    started[i].queue.reset();
  }
  // A nested drain may have left its own list here; the one with the larger storage is kept.
  if (started.capacity() >= drain_scratch_.capacity()) drain_scratch_ = std::move(started);
}

// Records the identity only if the slot still belongs to the given token. Without an identity
// nothing is recorded, but the drain and the re-evaluation still run.
void ViewerOwner::acknowledge_stream_identity(const HostKey& key, const SessionTokenRef& token, uint64_t generation,
                                              const std::optional<StreamIdentity>& identity) {
  if (identity) {
    auto slots = shared_->slots->borrow_mut();
    auto it = slots->find({key, generation});
    if (it != slots->end() && it->second.token == token) it->second.acknowledged = identity;
  }
  drain_host_revocations();
  HostEntry* entry = host_entry(key);
  if (!entry) return;
  if (recompute_wanted(*entry)) {
    route(*entry, engine_event::Update{std::nullopt, now(), false});
    if (!(entry = host_entry(key))) return;
  }
  // The drain re-evaluates only hosts whose control state changed. An acknowledgement alone
  // changes none, so this host is done here.
  engine_->reevaluate_controls(*entry, *this);
}

// Yields a source only for the host's current session, with no revocation pending, a started
// transport in the Streaming state and an acknowledged identity that still holds.
std::optional<ViewerOwner::VideoSource> ViewerOwner::session_video_source(const HostKey& key,
                                                                          const SessionTokenRef& token,
                                                                          uint64_t generation) {
  auto current = find_session_slot(key);
  if (!current || current->token != token || current->generation != generation) return std::nullopt;
  if (pending_host_revocation(key)) return std::nullopt;
  std::optional<SpawnedTransport> transport;
  std::optional<StreamIdentity> acknowledged;
  {
    auto slots = shared_->slots->borrow_mut();
    auto it = slots->find({key, generation});
    if (it == slots->end()) return std::nullopt;
    // Both are copied so that the borrow of the slots ends before the transport's lock is taken.
    transport = it->second.transport;
    acknowledged = it->second.acknowledged;
  }
  if (!transport || !acknowledged) return std::nullopt;
  {
    std::lock_guard lock(transport->handle->state_mutex);
    const TransportFields& f = transport->handle->fields;
    if (f.state != TransportState::Streaming || !f.started) return std::nullopt;
  }
  ControlSnapshot control = transport->queue->control_state_snapshot();
  // The slot shows only what the last drain saw. Asking the queue again catches a change or
  // revocation that has come in since.
  if (control.revoked || !(control.identity == *acknowledged)) return std::nullopt;
  return VideoSource{std::move(*transport), std::move(*acknowledged)};
}

}  // namespace corvanta::viewer
