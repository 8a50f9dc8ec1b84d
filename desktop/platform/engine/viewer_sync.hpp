#pragma once
// The engine's passes that keep its parts in step, on the GTK main thread:
// the owner's mesh targets against the workflow's rows, every host's sound
// against its session, settings and mute switch, the open and opening
// viewers against the host entries and the preference registry; the small
// borrowing wrappers the engine's commands use; and the assembly of the
// media retirement at exit.

#include <functional>
#include <optional>

#include "desktop/platform/engine/viewer_engine.hpp"

namespace corvanta::viewer {

// Brings the owner's mesh targets in step with one projection: a mesh gone
// or with another identity pair is forgotten first; a fresh row raises the
// mesh's applied stamp; a stopping projection begins the owner's shutdown once.
void feed_mesh_targets(ViewerEngineState& state, const TargetSnapshot& snapshot);
// Asks the workflow for its rows (with the engine's session generation) and feeds them.
TargetSnapshot sync_viewer_targets(ViewerEngineState& state);

// What the menu reads of a host's sound: the playback worker's published
// state, copied under its lock.
struct HostAudioStatus {
  uint64_t frames_played = 0;
  uint64_t packets_decoded = 0;
  std::optional<audio::ClockSample> clock;
  audio::AudioStatus status;
  uint8_t stop_reason = desktop::kNoAudioFailure;  // the worker's failure code
  bool output_configured = false;
  uint8_t activity = 0;  // the worker published a status not yet acted on
};

void sync_all_audio(ViewerEngineState& state);
void sync_host_audio(ViewerEngineState& state, const HostKey& host);
void set_host_muted(ViewerEngineState& state, const HostKey& host, bool muted);
std::optional<HostAudioStatus> host_audio_status(ViewerEngineState& state, const HostKey& host);
void stop_host_audio(BorrowCell<ViewerAudioTable>& table, const HostKey& host);

// Marks the engine exiting, shuts the owner's sessions down and takes every
// native media part out of it; runs once, at the viewer's exit or teardown.
MediaRetirement collect_media_retirement(ViewerEngineState& state);

// Borrowing wrappers of the engine's command handlers.
std::optional<SessionId> find_session_slot_shared(ViewerEngineState& state, const HostKey& host);
bool host_muted(ViewerEngineState& state, const HostKey& host);
bool set_host_option_checked(ViewerEngineState& state, const HostKey& host, uint32_t value);
// False while a revocation for the host is pending: the settings wait.
bool apply_host_settings_checked(ViewerEngineState& state, const HostKey& host, const ViewerSettings& settings);

// Drops the opening viewers nobody waits for any more: kept while an open
// request for the host is pending; removed when the registry holds the
// host's ticket, else once the worker took the ticket's release.
void prune_opening_viewers(ViewerEngineState& state, PreferenceShared& preferences,
                           const std::function<bool(const HostKey&)>& open_request_pending);
// Applies settings an open viewer still waits to apply; removes open viewers
// whose host lost its entry, or its settings with none waiting (and their
// endpoints); reports changed settings to the preference registry.
void sync_open_viewers(ViewerEngineState& state);

}  // namespace corvanta::viewer
