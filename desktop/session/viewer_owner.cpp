/*
 * Keeps one entry per attached host and feeds the viewer engine from it. A changed target, stamp
 * or owner flag is stored in the owner first, and a refresh then copies it into the entries and
 * routes an update to the engine. The engine can call back and remove a host, so an entry needed
 * after such a call is looked up again by key. Calls made for a session carry its id and do
 * nothing once another session holds the host's slot.
 */
#include "desktop/session/viewer_owner.hpp"

#include <cerrno>

namespace corvanta::viewer {
namespace {

// In seconds, since `now()` divides a nanosecond clock by 1e9. The comparison is strict, so a gap
// of exactly 10.0 is still an ordinary one.
constexpr double kQuietRefreshGap = 10.0;

bool in_range(uint64_t value, uint64_t low, uint64_t high) { return value >= low && value <= high; }

desktop::DaemonRecord made_up_session_end(uint16_t reason) { return desktop::daemon_record::SessionEnd{reason, 0, 0}; }

}  // namespace

// A new key starts as a null cell and is filled before the borrow ends. Callers share the cell, so
// a meter they hold outlives its removal from the map.
HostMeterCell OwnerShared::meter_for(const HostKey& key) {
  auto map = meters->borrow_mut();
  auto& cell = (*map)[key];
  if (!cell) cell = std::make_shared<BorrowCell<HostMeter>>("host meter");
  return cell;
}

IoResult<std::unique_ptr<ViewerOwner>> ViewerOwner::create(OwnerServices services, bool h265_available,
                                                           bool audio_available, OwnerLimits limits) {
  // Checked before the closer starts, so a refusal leaves nothing running. Both ends of a range
  // pass: 1 and 32 hosts are accepted, 0 and 33 are not.
  if (!in_range(limits.max_hosts, 1, 32) || !in_range(limits.max_transports, 1, 32) ||
      !in_range(limits.events_per_pump, 1, 256)) {
    return io_fail(IoError{EINVAL, "invalid viewer owner limits"});
  }
  auto closer = CloserHandle::start(limits.max_transports, std::move(services.close_transport));
  if (!closer) return std::unexpected(closer.error());
  auto shared = std::make_shared<OwnerShared>();
  shared->connect = std::move(services.connect);
  shared->clock = std::move(services.clock);
  shared->start_transport = std::move(services.start_transport);
  if (!shared->start_transport) {
    shared->start_transport = [](TransportStart start) {
      return spawn_desktop_transport(std::move(start.peer_id), std::move(start.pairing_token), start.generation,
                                     std::move(start.connect), std::move(start.clock), std::move(start.meter));
    };
  }
  shared->closer = std::move(*closer);
  shared->sink = std::make_shared<BorrowCell<std::unique_ptr<EngineSink>>>("engine sink", std::move(services.sink));
  // Plain `new`, because `make_unique` cannot reach the private constructor.
  return std::unique_ptr<ViewerOwner>(new ViewerOwner(std::move(shared), std::move(services.engine),
                                                      std::move(services.meter_unlocked), h265_available,
                                                      audio_available, limits));
}

HostEntry* ViewerOwner::host_entry(const HostKey& key) {
  auto it = hosts_.find(key);
  return it == hosts_.end() ? nullptr : &it->second;
}

bool ViewerOwner::has_meter(const HostKey& key) {
  auto map = shared_->meters->borrow_mut();
  return map->contains(key);
}

// A known host takes no further place, so it is admitted even when the owner is full. With a limit
// of 8 and 8 entries, only a ninth key is turned away.
bool ViewerOwner::admits_host(const HostKey& key) const {
  return !closed_ && (hosts_.contains(key) || hosts_.size() < limits_.max_hosts);
}

bool ViewerOwner::attach_host(const HostKey& key) {
  bool known = hosts_.contains(key);
  if (!known && hosts_.size() >= limits_.max_hosts) return false;
  // Made before the entry, so that the meter is in place when the engine first hears of the host.
  shared_->meter_for(key);
  if (open_host_entry(key)) return true;
  if (!hosts_.contains(key)) shared_->meters->borrow_mut()->erase(key);
  return false;
}

// Does not check the host limit; `attach_host` does that first. A new host is refreshed while
// `attached` is still false, and `HostChanged` follows.
bool ViewerOwner::open_host_entry(const HostKey& key) {
  if (closed_) return false;
  if (!hosts_.contains(key)) {
    HostEntry entry;
    entry.key = key;
    entry.h265_flag = h265_available_;
    entry.audio_flag = audio_available_;
    entry.codec_choice = 1 + (h265_available_ ? 1 : 0);
    entry.h265_allowed = h265_available_;
    entry.engine = engine_->initial_host_state(key);
    hosts_.emplace(key, std::move(entry));
    refresh_host_entry(key);
  }
  // The refresh ran engine code that may have dropped the entry, hence the lookup.
  HostEntry* entry = host_entry(key);
  if (entry && !entry->attached) {
    // Set before routing so the engine already sees the host as attached. A repeated attach skips
    // this block and routes nothing.
    entry->attached = entry->attach_seen = true;
    entry->codec_choice = 1 + (entry->h265_flag ? 1 : 0);
    entry->h265_allowed = entry->h265_flag;
    route(*entry, engine_event::HostChanged{});
  }
  return true;
}

void ViewerOwner::refresh_host_entry(const HostKey& key) {
  HostEntry* entry = host_entry(key);
  if (!entry) return;
  const control::MeshTargetCopy* target = nullptr;
  if (auto it = targets_.find(key.mesh_id); it != targets_.end() && it->second) target = &*it->second;
  auto stamp = [](const auto& map, const std::string& mesh) {
    auto it = map.find(mesh);
    return it == map.end() ? uint64_t{0} : it->second;
  };
  uint64_t entered = std::max(stamp(entry_stamps_, key.mesh_id), stamp_floor_);
  uint64_t applied = stamp(applied_stamps_, key.mesh_id);
  entry->target = target ? std::optional(*target) : std::nullopt;
  // The applied stamp must reach both the mesh's entry stamp and the floor: with entry stamp 1 and
  // floor 3, applied 2 is too low and 3 is enough. Missing stamps read as 0, so a mesh without any
  // counts as applied while the floor is 0.
  entry->target_applied = applied >= entered;
  entry->suspended_copy = suspended_;
  entry->closed_copy = closed_;
  const control::MeshTarget* mesh = target && target->target ? &*target->target : nullptr;
  // One pass over the rows: the host's first row is its peer, the last
  // labelled one names it.
  const control::PeerEntryWire* first_row = nullptr;
  if (mesh) {
    for (const auto& peer : mesh->peers) {
      if (peer.row.peer_id != key.peer_id) continue;
      if (!first_row) first_row = &peer.row;
      // If no row carries a label, the name from an earlier refresh stays.
      if (peer.label && !peer.label->empty()) entry->peer_label = *peer.label;
    }
  }
  // Copied now because `first_row` points into `targets_`, which an engine callback could change
  // before the update is routed.
  std::optional<control::PeerEntryWire> peer;
  if (first_row) peer = *first_row;
  engine_->reevaluate_controls(*entry, *this);
  entry = host_entry(key);
  if (!entry) return;
  double t = now();
  // After a long gap or a clock that went back, the engine first gets an update without a peer,
  // while `last_refresh` still holds the old time. After a refresh at 100, one at 111 or 99 does
  // this and one at 109 does not.
  if (entry->last_refresh && (t < *entry->last_refresh || t - *entry->last_refresh > kQuietRefreshGap)) {
    route(*entry, engine_event::Update{std::nullopt, t, false});
    entry = host_entry(key);
    if (!entry) return;
  }
  entry->last_refresh = t;
  // Worked out this late because the engine calls above may have changed these fields.
  bool quiet = entry->input_blocking == 0 && !entry->wanted && entry->session && entry->start_sent &&
               entry->stream_state == kStreamRunning;
  route(*entry, engine_event::Update{std::move(peer), t, quiet});
}

// Without a mesh, all hosts are refreshed. Keys are collected first because a refresh can change
// `hosts_`; a host gone by its turn is skipped.
void ViewerOwner::refresh_mesh_hosts(const std::optional<std::string>& mesh) {
  std::vector<HostKey> keys;
  for (const auto& [key, entry] : hosts_) {
    if (!mesh || key.mesh_id == *mesh) keys.push_back(key);
  }
  for (const auto& key : keys) refresh_host_entry(key);
}

void ViewerOwner::set_mesh_target(const std::string& mesh, control::MeshTargetCopy target) {
  // A target is stamped when it becomes usable (running), so `target_applied`
  // waits for the projection that reflects the mesh coming up.
  auto it = targets_.find(mesh);
  // Read before the new target overwrites the old one; only the step into running takes a stamp.
  bool was_running = it != targets_.end() && it->second && it->second->mesh_state == control::kMeshStateRunning;
  if (!was_running && target.mesh_state == control::kMeshStateRunning) entry_stamps_[mesh] = ++stamp_counter_;
  targets_[mesh] = std::move(target);
  refresh_mesh_hosts(mesh);
}

// A late, lower value changes nothing: 1 after 2 leaves 2. Entries see the result at their next
// refresh.
void ViewerOwner::raise_applied_stamp(const std::string& mesh, uint64_t value) {
  auto& stamp = applied_stamps_[mesh];
  stamp = std::max(stamp, value);
}

// Drawn from the same counter as the entry stamps, so it is higher than those handed out before.
void ViewerOwner::raise_stamp_floor() {
  stamp_floor_ = ++stamp_counter_;
}

void ViewerOwner::forget_mesh(const std::string& mesh) {
  std::erase_if(held_, [&](const HostKey& key) { return key.mesh_id == mesh; });
  targets_[mesh] = std::nullopt;
  // Gives the hosts a last refresh without a target while their entries still exist.
  refresh_mesh_hosts(mesh);
  targets_.erase(mesh);
  applied_stamps_.erase(mesh);
  entry_stamps_.erase(mesh);
  std::vector<HostKey> keys;
  for (const auto& [key, entry] : hosts_) {
    if (key.mesh_id == mesh) keys.push_back(key);
  }
  for (const auto& key : keys) {
    // Extraction hides the entry from lookups by key during the engine call, while the node keeps
    // it alive.
    auto node = hosts_.extract(key);
    if (node && node.mapped().attached) {
      node.mapped().attached = node.mapped().attach_seen = false;
      route(node.mapped(), engine_event::HostChanged{});
    }
  }
  {
    auto meters = shared_->meters->borrow_mut();
    std::erase_if(*meters, [&](const auto& item) { return item.first.mesh_id == mesh; });
  }
  std::erase_if(delayed_, [&](const DelayedEvent& event) { return event.host.mesh_id == mesh; });
}

void ViewerOwner::detach_host(const HostKey& key) {
  if (auto node = hosts_.extract(key); node && node.mapped().attached) {
    node.mapped().attached = node.mapped().attach_seen = false;
    route(node.mapped(), engine_event::HostChanged{});
  }
  // Done after routing, so events queued for the host during that call go too.
  drop_host_events(key);
  held_.erase(key);
  shared_->meters->borrow_mut()->erase(key);
}

void ViewerOwner::drop_host_events(const HostKey& key) {
  std::erase_if(delayed_, [&](const DelayedEvent& event) { return event.host == key; });
  // The key pairs host and generation; matching the host alone covers all its sessions.
  std::erase_if(parked_, [&](const auto& item) { return item.first.first == key; });
}

// A pending revocation keeps a host wanted even after it is no longer held.
bool ViewerOwner::recompute_wanted(HostEntry& entry) {
  entry.wanted = held_.contains(entry.key) || pending_host_revocation(entry.key).has_value();
  return entry.wanted;
}

bool ViewerOwner::set_host_held(const HostKey& key, bool held) {
  HostEntry* entry = host_entry(key);
  if (!entry) return false;
  if (held) {
    held_.insert(key);
  } else {
    held_.erase(key);
  }
  if (recompute_wanted(*entry)) {
    route(*entry, engine_event::Update{std::nullopt, now(), false});
    entry = host_entry(key);
    if (!entry) return true;
  }
  engine_->reevaluate_controls(*entry, *this);
  return true;
}

bool ViewerOwner::apply_host_value(const HostKey& key, const std::any& value) {
  drain_host_revocations();
  if (pending_host_revocation(key)) return false;
  return engine_->apply_host_value(*this, key, value);
}

// The value is stored in any control state but routed only on a change in states 2 to 4. Setting
// it in state 1 and repeating it in state 3 routes nothing.
bool ViewerOwner::set_host_option(const HostKey& key, uint32_t value) {
  drain_host_revocations();
  if (pending_host_revocation(key)) return false;
  HostEntry* entry = host_entry(key);
  if (!entry) return false;
  if (entry->host_option != value) {
    entry->host_option = value;
    if (entry->control_state >= 2 && entry->control_state <= 4) route(*entry, engine_event::OptionChanged{});
  }
  return true;
}

// Tokens compare by pointer, so a session that shares host and generation with the current one is
// still told apart.
HostEntry* ViewerOwner::matching_entry(const HostKey& key, const SessionId& id) {
  auto current = find_session_slot(key);
  if (!current || current->token != id.token || current->generation != id.generation) return nullptr;
  return host_entry(key);
}

void ViewerOwner::end_host_session(const HostKey& key, const SessionId& id) {
  HostEntry* entry = matching_entry(key, id);
  if (entry && entry->session && entry->start_sent) {
    engine_->end_session(*entry, *this, desktop::end_reason::ConnectionLost);
  }
}

// Touches only `audio_state`; the engine is not called.
void ViewerOwner::mark_host_closed(const HostKey& key, const SessionId& id) {
  if (HostEntry* entry = matching_entry(key, id)) entry->audio_state = kAudioEndedState;
}

// Phase 2 marks the time the engine spends on a record. Afterwards it is set to 3, its starting
// value, not to what it was before.
void ViewerOwner::apply_with_phase(HostEntry& entry, uint64_t generation, const desktop::DaemonRecord& record) {
  set_phase(2);
  engine_->apply_record(entry, *this, generation, record);
  set_phase(3);
}

bool ViewerOwner::apply_host_state(const HostKey& key, const SessionId& id, bool reason_flag) {
  HostEntry* entry = matching_entry(key, id);
  if (!entry) return false;
  namespace end_reason = desktop::end_reason;
  apply_with_phase(*entry, id.generation,
                   made_up_session_end(reason_flag ? end_reason::RestartNeeded : end_reason::NoCommonVideoFormat));
  return true;
}

// A refused report leaves the entry unchanged. The mark must rise strictly (after 4, another 4
// fails and 5 passes), while a `floor_value` equal to the entry's floor is accepted. The epoch
// counts only when `epoch_check` is set.
bool ViewerOwner::record_stream_progress(const HostKey& key, const SessionId& id, uint64_t mark,
                                         uint32_t floor_value, uint32_t epoch) {
  HostEntry* entry = matching_entry(key, id);
  if (!entry || pending_host_revocation(key)) return false;
  if (entry->stream_state != kStreamRunning || entry->session != id.generation) return false;
  if (entry->input_blocking != 0 || (entry->epoch_check && entry->epoch != epoch)) return false;
  if (floor_value < entry->progress_floor) return false;
  if (entry->progress_mark && mark <= *entry->progress_mark) return false;
  entry->progress_mark = mark;
  entry->progress_pending = true;
  return true;
}

void ViewerOwner::forward_stream_event(const HostKey& key, const SessionId& id) {
  if (HostEntry* entry = matching_entry(key, id)) {
    engine_->stream_status(*entry, *this, id.generation, desktop::stream_status::AudioRunning);
  }
}

void ViewerOwner::begin_owner_shutdown() {
  // Set before the refresh, so that entries copy it and engine callbacks can open no new host.
  closed_ = true;
  refresh_mesh_hosts(std::nullopt);
  MeterMap meters;
  // Swapped out so the borrow has ended before the cells are released.
  meters.swap(*shared_->meters->borrow_mut());
  meters.clear();
  delayed_.clear();
  parked_.clear();
  held_.clear();
  shut_viewer_closer(*shared_->closer->state());
}

}  // namespace corvanta::viewer
