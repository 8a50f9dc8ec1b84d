/*
 * Carries state between the target feed, the owner, the audio table and the open viewers, and
 * takes them apart at exit. Targets flow from the feed into the owner; the owner's session and
 * settings flow into the audio table; the audio worker's status comes back to the owner as a
 * closed host or a stream event. The owner and the table sit in borrow cells, so values are copied
 * out in short blocks and a cell is released before a helper borrows it again.
 */
#include "desktop/platform/engine/viewer_sync.hpp"

#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "desktop/session/host_entry_ops.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

// Whether the session's transport lets sound play: streaming with its audio
// channel open, not closing, input not held on the host.
bool transport_grants_audio(const std::optional<SpawnedTransport>& transport) {
  if (!transport) return false;
  // Held while all four fields are read, so they describe the same moment.
  TransportLock lock(*transport->handle);
  return lock->state == TransportState::Streaming && lock->audio_streaming && !lock->closing && !lock->input_held;
}

// Needs the worker, the sink and a description that offers both a display and audio; audio offered
// without a display does not count.
bool sound_sink_ready(const HostAudio* audio) {
  if (!audio || !audio->worker || !audio->sink || !audio->description) return false;
  const uint8_t flags = audio->description->flags;
  return (flags & desktop::description_flag::DisplayOffered) && (flags & desktop::description_flag::AudioOffered);
}

}  // namespace

// Brings the owner's meshes in line with the snapshot. Meshes that are no longer listed go first,
// then each row is added or updated; the feed's map remembers which identity was last given for
// each mesh.
void feed_mesh_targets(ViewerEngineState& state, const TargetSnapshot& snapshot) {
  auto owner_cell = state.cells->owner.borrow_mut();
  ViewerOwner& owner = **owner_cell;
  // The iterator moves on only for a kept mesh, since erase already returns the next one.
  for (auto it = state.feed.meshes().begin(); it != state.feed.meshes().end();) {
    const bool listed = std::any_of(snapshot.rows.begin(), snapshot.rows.end(),
                                    [&](const MeshTargetRow& row) { return row.mesh == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    owner.forget_mesh(it->first);
    it = state.feed.meshes().erase(it);
  }
  for (const MeshTargetRow& row : snapshot.rows) {
    auto fed = state.feed.meshes().find(row.mesh);
    // A known mesh with a new identity is forgotten before its target is set again. If it was fed
    // as X and the row now says Y, the owner drops what it held for X first.
    if (fed != state.feed.meshes().end() && fed->second != row.identity) owner.forget_mesh(row.mesh);
    if (fed == state.feed.meshes().end()) {
      state.feed.meshes().emplace(row.mesh, row.identity);
    } else {
      fed->second = row.identity;
    }
    owner.drain_host_revocations();
    // Only a fresh row raises the stamp, while the target is set for every row.
    if (row.fresh) owner.raise_applied_stamp(row.mesh, row.generation);
    owner.set_mesh_target(row.mesh, control::MeshTargetCopy{row.record, row.mesh_state});
  }
  // shutdown_begun is shared with collect_media_retirement, so the owner's shutdown begins once,
  // whichever of the two gets there first.
  if (snapshot.stopping && !state.life.shutdown_begun) {
    state.life.shutdown_begun = true;
    owner.begin_owner_shutdown();
  }
}

TargetSnapshot sync_viewer_targets(ViewerEngineState& state) {
  // A missing answer is fed as a default snapshot. Feeding one without rows makes the owner forget
  // every mesh fed so far.
  TargetSnapshot snapshot = state.feed.ask().value_or(TargetSnapshot{});
  feed_mesh_targets(state, snapshot);
  state.feed.record_fed(snapshot);
  return snapshot;
}

void sync_all_audio(ViewerEngineState& state) {
  {
    auto owner = state.cells->owner.borrow_mut();
    (*owner)->drain_host_revocations();
  }
  {
    // The hosts are copied into state.audio.hosts so that the loop below runs without this borrow;
    // sync_host_audio borrows the table itself.
    auto table = state.audio.table->borrow_mut();
    table->sweep_retiring_audio();
    table->collect_hosts(state.audio.hosts);
  }
  for (const HostKey& host : state.audio.hosts) sync_host_audio(state, host);
}

// Works in three steps: read the session and stream from the owner, update the host's audio in the
// table, then report the result to the owner. It does not drain revocations itself; sync_all_audio
// and set_host_muted do so before calling it.
void sync_host_audio(ViewerEngineState& state, const HostKey& host) {
  std::optional<SessionId> session;
  uint64_t audio_generation = 0;
  bool settings_audio = false;
  bool resume = false;
  bool muted = false;
  {
    auto owner_cell = state.cells->owner.borrow_mut();
    ViewerOwner& owner = **owner_cell;
    session = owner.find_session_slot(host);
    // Without a session the host's audio is retired. The later early returns leave the audio as it
    // is.
    if (!session) {
      auto table = state.audio.table->borrow_mut();
      table->retire_host_audio(host);
      return;
    }
    HostEntry* entry = owner.host_entry(host);
    // Sound follows a session that is being set up or runs.
    if (!entry || (entry->control_state != 2 && entry->control_state != 3)) return;
    const HostEngineState* engine = host_engine_state(*entry);
    if (!engine) return;
    const HostStream& stream = engine->stream;
    audio_generation = stream.audio_generation;
    settings_audio = stream.settings && stream.settings->audio;
    muted = engine->muted;
    const bool grant = transport_grants_audio(owner.host_transport(host));
    bool ready = false;
    {
      auto table = state.audio.table->borrow();
      ready = sound_sink_ready(table->entry(host));
    }
    // Sound may run only while all of these hold. If one fails, the table is still updated, with
    // resume false. Muting is not among them and is passed on separately.
    resume = settings_audio && grant && ready && !stream.idle() && stream.start_sent &&
             !owner.pending_host_revocation(host) && stream.display_state == display_state::kReady;
  }
  {
    auto table = state.audio.table->borrow_mut();
    table->update_host_audio(host, {session->token, session->generation}, audio_generation, settings_audio, resume,
                             muted);
  }
  // Read after the update and with no borrow held, since this call borrows both cells. It is empty
  // when the audio does not belong to the current session.
  const std::optional<HostAudioStatus> status = host_audio_status(state, host);
  if (!status) return;
  bool clear_failed = false;
  {
    auto table = state.audio.table->borrow();
    clear_failed = table->audio_clear_failed();
  }
  auto owner_cell = state.cells->owner.borrow_mut();
  // A failed clear belongs to the whole table, so it closes a host even if that host's own worker
  // reports no failure. Otherwise new worker activity is passed on as a stream event.
  if (status->stop_reason != desktop::kNoAudioFailure || clear_failed) {
    (*owner_cell)->mark_host_closed(host, *session);
  } else if (status->activity != 0) {
    (*owner_cell)->forward_stream_event(host, *session);
  }
}

void set_host_muted(ViewerEngineState& state, const HostKey& host, bool muted) {
  {
    auto owner = state.cells->owner.borrow_mut();
    (*owner)->drain_host_revocations();
    (void)set_host_entry_muted(**owner, host, muted);
  }
  // Applies the flag right away instead of at the next pass. The block above has ended the owner's
  // borrow, which this call needs again.
  sync_host_audio(state, host);
}

// Gives a status only when token and generation both match the current session, so audio left from
// an earlier session is never reported for the new one.
std::optional<HostAudioStatus> host_audio_status(ViewerEngineState& state, const HostKey& host) {
  std::optional<SessionId> session;
  {
    auto owner = state.cells->owner.borrow();
    session = (*owner)->find_session_slot(host);
  }
  if (!session) return std::nullopt;
  auto table = state.audio.table->borrow();
  const HostAudio* audio = table->entry(host);
  if (!audio || !(audio->stream == AudioStreamIdentity{session->token, session->generation})) return std::nullopt;
  if (!audio->worker || !audio->sink) return std::nullopt;
  const audio::AudioWorkerSnapshot snapshot = audio::audio_worker_snapshot(*audio->worker);
  HostAudioStatus status;
  status.frames_played = snapshot.frames_played;
  status.packets_decoded = snapshot.packets_decoded;
  status.clock = snapshot.clock;
  status.status = snapshot.status;
  status.stop_reason = snapshot.failure ? snapshot.failure->code : desktop::kNoAudioFailure;
  // Healthy alone is not enough: the phase must be 0 too.
  status.output_configured = snapshot.status.kind == audio::kStatusHealthy && snapshot.status.phase == 0;
  status.activity = snapshot.status_fresh;
  return status;
}

void stop_host_audio(BorrowCell<ViewerAudioTable>& table, const HostKey& host) {
  table.borrow_mut()->stop_host_audio(host);
}

// Runs on the main thread at exit and moves what must still be wound down into the returned value,
// which then owns it. Windows and input bindings go first, then the owner shuts down, then audio,
// pictures and media follow.
MediaRetirement collect_media_retirement(ViewerEngineState& state) {
  state.life.exiting = true;
  close_all_viewer_windows(*state.tables.windows);
  state.tables.windows->borrow_mut()->clear();
  // The input bindings are GTK objects: they go here, on the main thread.
  for (auto& [host, route] : state.tables.input_routes) route.binding.reset();
  state.life.controller_stopped = true;
  MediaRetirement retirement;
  {
    auto owner = state.cells->owner.borrow_mut();
    if (!state.life.shutdown_begun) {
      state.life.shutdown_begun = true;
      (*owner)->begin_owner_shutdown();
    }
    retirement.owner = (*owner)->closer();
  }
  {
    auto table = state.audio.table->borrow_mut();
    // Comes before take_retiring, so that the workers taken next include those of hosts not yet
    // retired.
    table->retire_all_audio();
    retirement.workers = table->take_retiring();
    std::optional<audio::AudioRetireSender> sender = table->take_retire_sender();
    if (state.audio.retirer) {
      retirement.retirer.emplace(AudioRetirementActor{std::move(sender), std::move(*state.audio.retirer)});
      // An optional still counts as filled after its value is moved out. The reset empties it, so
      // a second call finds no retirer; the media below is handled the same way.
      state.audio.retirer.reset();
    }
  }
  {
    auto presenter = state.cells->presenter.borrow_mut();
    if (*presenter) (*presenter)->clear_viewer_pictures();
  }
  if (state.media) {
    retirement.media.emplace(std::move(*state.media));
    state.media.reset();
  }
  return retirement;
}

std::optional<SessionId> find_session_slot_shared(ViewerEngineState& state, const HostKey& host) {
  auto owner = state.cells->owner.borrow();
  return (*owner)->find_session_slot(host);
}

bool host_muted(ViewerEngineState& state, const HostKey& host) {
  auto owner = state.cells->owner.borrow();
  return host_entry_muted(**owner, host);
}

bool set_host_option_checked(ViewerEngineState& state, const HostKey& host, uint32_t value) {
  auto owner = state.cells->owner.borrow_mut();
  return (*owner)->set_host_option(host, value);
}

// Drains first so that a revocation which has just arrived counts. False means either that one is
// pending or that the settings were refused, and callers cannot tell which.
bool apply_host_settings_checked(ViewerEngineState& state, const HostKey& host, const ViewerSettings& settings) {
  auto owner = state.cells->owner.borrow_mut();
  (*owner)->drain_host_revocations();
  if ((*owner)->pending_host_revocation(host)) return false;
  return apply_host_settings(**owner, host, settings);
}

// Drops tickets of viewers that are no longer opening. A ticket stays while its open request is
// pending; an empty callback counts as nothing pending.
void prune_opening_viewers(ViewerEngineState& state, PreferenceShared& preferences,
                           const std::function<bool(const HostKey&)>& open_request_pending) {
  for (auto it = state.opens.opening_viewers.begin(); it != state.opens.opening_viewers.end();) {
    if (open_request_pending && open_request_pending(it->first)) {
      ++it;
      continue;
    }
    bool held = false;
    {
      auto registry = state.opens.registry.borrow();
      held = registry->tickets.contains(it->first);
    }
    // A host the registry holds a ticket for needs no release here, so its entry is just dropped.
    // Otherwise the entry goes only once the worker accepts the release.
    if (held || preference_code(release_preference_ticket(preferences, it->second)) == kPreferenceAccepted) {
      it = state.opens.opening_viewers.erase(it);
    } else {
      ++it;  // the worker is busy: a later pass releases it
    }
  }
}

void sync_open_viewers(ViewerEngineState& state) {
  for (auto it = state.opens.open_viewers.begin(); it != state.opens.open_viewers.end();) {
    // Settings the owner refuses stay in unapplied and are tried again on the next pass.
    if (it->second.unapplied && apply_host_settings_checked(state, it->first, *it->second.unapplied)) {
      it->second.unapplied.reset();
    }
    std::optional<ViewerSettings> settings;
    bool has_entry = false;
    {
      auto owner = state.cells->owner.borrow();
      if (HostEntry* entry = (*owner)->host_entry(it->first)) {
        has_entry = true;
        if (const HostEngineState* engine = host_engine_state(*entry)) settings = engine->stream.settings;
      }
    }
    if (has_entry && !settings && it->second.unapplied) {
      ++it;  // its window waits for the owner to take the settings
      continue;
    }
    // The session is gone, or has no settings and none waiting, so the viewer's endpoint and its
    // record are both removed.
    if (!has_entry || !settings) {
      if (state.endpoints) state.endpoints->remove(it->first);
      it = state.opens.open_viewers.erase(it);
      continue;
    }
    // Reports only a difference from the last reported settings. The iterator is used again after
    // the listener returns, so the listener must leave this viewer's record in place.
    if (it->second.reported != settings) {
      if (state.opens.change_listener) state.opens.change_listener(it->first, *settings);
      it->second.reported = settings;
    }
    ++it;
  }
}

}  // namespace corvanta::viewer
