/*
 * Turns the owner's and the audio table's state for one host into menu data, and carries out the
 * commands the menu sends back. Both paths start at the link, which first needs a live engine.
 * Reads copy what they need out of the owner and let go of it, because the helpers called next
 * borrow the same cell themselves. A command passes the revocation check, then the check for an
 * entry with settings, then the conditions of its own kind. Settings changes go to the owner
 * first, and the change listener is then given what the owner holds.
 */
#include "desktop/platform/engine/viewer_link_menu.hpp"

#include <algorithm>

#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/platform/engine/viewer_window_link.hpp"
#include "desktop/session/host_entry_ops.hpp"
#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

namespace link_kind = menu_command_kind;

std::string menu_refusal_text(std::string_view text) { return std::string(text); }

// A status's stop reason is "none" by default.
bool menu_audio_stopped(const HostAudioStatus& status) { return status.stop_reason != HostAudioStatus{}.stop_reason; }

// What a command checks of the host's stream, copied out of the owner.
struct MenuStreamFacts {
  // True only when the entry also has an engine state; an entry without one counts as no entry.
  bool has_entry = false;
  // Stays empty while the stream has no settings, which commands answer as a session that no
  // longer exists.
  std::optional<ViewerSettings> settings;
  uint8_t display_state = 0;
  bool remote_control = false;
  std::vector<desktop::DisplayEntry> displays;
};

// Copies the facts so that the owner's borrow ends on return and a command can borrow the owner
// again to make its change. Without an engine state the defaults come back, with has_entry false.
MenuStreamFacts menu_stream_facts(ViewerEngineState& state, const HostKey& host) {
  MenuStreamFacts facts;
  auto owner = state.cells->owner.borrow_mut();
  HostEntry* entry = (*owner)->host_entry(host);
  const HostEngineState* engine = entry ? host_engine_state(*entry) : nullptr;
  if (!engine) return facts;
  facts.has_entry = true;
  facts.settings = engine->stream.settings;
  facts.display_state = engine->stream.display_state;
  facts.remote_control = engine->stream.remote_control_allowed;
  facts.displays = engine->stream.displays;
  return facts;
}

// Takes no host: one failed clear in the table counts for the menu of each host. Without a table
// nothing has failed.
bool menu_audio_clear_failed(ViewerEngineState& state) {
  return state.audio.table && state.audio.table->borrow()->audio_clear_failed();
}

// Also empty when the host has no session, when its audio belongs to another session, or when it
// has no worker or sink.
std::optional<HostAudioStatus> menu_audio_status(ViewerEngineState& state, const HostKey& host) {
  if (!state.audio.table) return std::nullopt;
  return host_audio_status(state, host);
}

// Hands the host's settings as they are now to the preference registry. An
// open viewer counts them as reported, so the next pass neither reports them
// again nor hands its input binding the settings from before.
void save_menu_settings(ViewerEngineState& state, const HostKey& host) {
  // Reads the settings back from the owner instead of taking the caller's copy, so the listener
  // gets what was really stored.
  std::optional<ViewerSettings> settings = menu_stream_facts(state, host).settings;
  if (!settings || !state.opens.change_listener) return;
  state.opens.change_listener(HostKey(host), *settings);
  // Looked up only after the listener has run, so no iterator into the map is held across that
  // call.
  if (auto open = state.opens.open_viewers.find(host); open != state.opens.open_viewers.end()) {
    open->second.reported = settings;
  }
}

// One text covers both ways to fail: a revocation that was drained only now, after the command's
// first check, and a refusal by apply_host_settings itself.
std::optional<std::string> apply_menu_settings(ViewerEngineState& state, const HostKey& host,
                                               const ViewerSettings& settings) {
  if (!apply_host_settings_checked(state, host, settings)) return menu_refusal_text(menu_refusal::kSettingsRefused);
  return std::nullopt;
}

}  // namespace

std::optional<MenuHostState> menu_host_state(ViewerEngineState& state, const HostKey& host) {
  MenuHostState menu;
  {
    // The block ends this borrow before the audio reads below, since host_audio_status borrows the
    // owner too.
    auto owner_cell = state.cells->owner.borrow_mut();
    ViewerOwner& owner = **owner_cell;
    HostEntry* entry = owner.host_entry(host);
    const HostEngineState* engine = entry ? host_engine_state(*entry) : nullptr;
    if (!engine) return std::nullopt;
    const HostStream& stream = engine->stream;
    menu.revocation_pending = owner.pending_host_revocation(host).has_value();
    menu.display_status = stream.display_state;
    menu.displays = stream.displays;
    menu.selected_display = stream.selected;
    menu.settings = stream.settings;
    menu.remote_control = stream.remote_control_allowed;
    menu.muted = engine->muted;
  }
  menu.audio_clear_failed = menu_audio_clear_failed(state);
  // Without a status, menu.audio stays empty, which is not the same as audio that has stopped.
  if (std::optional<HostAudioStatus> status = menu_audio_status(state, host)) {
    menu.audio = MenuHostState::Audio{.stopped = menu_audio_stopped(*status),
                                      .output_configured = status->output_configured};
  }
  return menu;
}

std::optional<std::string> run_menu_command(ViewerEngineState& state, const HostKey& host, ViewerCommand command) {
  // A pending revocation blocks the other kinds, unknown ones included, before anything else about
  // them is looked at. The borrow ends with the block, before menu_stream_facts takes its own.
  if (command.kind != link_kind::kShowMeter && command.kind != link_kind::kMuteSound) {
    auto owner = state.cells->owner.borrow_mut();
    if ((*owner)->pending_host_revocation(host)) return menu_refusal_text(menu_refusal::kRevocationPending);
  }
  const MenuStreamFacts facts = menu_stream_facts(state, host);
  if (!facts.has_entry || !facts.settings) return menu_refusal_text(menu_refusal::kSessionGone);
  // The settings travel as a whole: each change starts from this copy and alters one field, so the
  // others keep their present values.
  const ViewerSettings settings = *facts.settings;
  const bool display_ready = facts.display_state == display_state::kReady;

  switch (command.kind) {
    case link_kind::kNaturalScrolling: {
      if (!facts.remote_control || !display_ready) return menu_refusal_text(menu_refusal::kRemoteControlUnavailable);
      ViewerSettings changed = settings;
      changed.natural_scroll = !settings.natural_scroll;
      if (auto refused = apply_menu_settings(state, host, changed)) return refused;
      // Reached only after the owner took the change, so a refusal leaves the binding in step with
      // the stored settings. A host without a route or binding just skips this.
      if (auto route = state.tables.input_routes.find(host);
          route != state.tables.input_routes.end() && route->second.binding) {
        set_natural_scrolling(*route->second.binding, changed.natural_scroll);
      }
      save_menu_settings(state, host);
      return std::nullopt;
    }
    case link_kind::kShowMeter: {
      // Goes to apply_host_settings directly, since the checked variant returns false while a
      // revocation is pending. The inner block ends the borrow before save_menu_settings reads the
      // owner again.
      ViewerSettings changed = settings;
      changed.show_meter = !settings.show_meter;
      {
        // The meter is the viewer's own business: it changes even while a revocation waits.
        auto owner = state.cells->owner.borrow_mut();
        (void)apply_host_settings(**owner, host, changed);
      }
      save_menu_settings(state, host);
      return std::nullopt;
    }
    case link_kind::kMuteSound: {
      if (menu_audio_clear_failed(state)) return menu_refusal_text(menu_refusal::kAudioClearPending);
      const bool muted = host_muted(state, host);
      // Only muting needs a working output. Unmuting skips this check, so a host muted earlier can
      // be unmuted after its output is gone.
      if (!muted) {
        const std::optional<HostAudioStatus> status = menu_audio_status(state, host);
        if (!status || !status->output_configured || menu_audio_stopped(*status)) {
          return menu_refusal_text(menu_refusal::kNoSoundOutput);
        }
      }
      // Stores the flag and syncs the host's audio at once. The change listener is not called, as
      // muting is not part of the settings.
      set_host_muted(state, host, !muted);
      return std::nullopt;
    }
    case link_kind::kSelectDisplay: {
      // Checked against the copied list, so no borrow is held yet. The display already selected
      // passes too.
      const bool listed = std::ranges::any_of(
          facts.displays, [&](const desktop::DisplayEntry& display) { return display.id == command.display; });
      if (!display_ready || !listed) return menu_refusal_text(menu_refusal::kDisplayUnavailable);
      auto owner = state.cells->owner.borrow_mut();
      if (!select_host_display(**owner, host, command.display)) return menu_refusal_text(menu_refusal::kDisplayRefused);
      return std::nullopt;
    }
    case link_kind::kChooseQuality: {
      if (!display_ready || facts.displays.empty()) return menu_refusal_text(menu_refusal::kDisplayMetadataUnavailable);
      // Only the five levels exist; any other code names nothing to choose.
      if (command.quality >= std::size(kAllQualities)) return menu_refusal_text(menu_refusal::kNotImplemented);
      // The code is an index into kAllQualities: 0 to 4 pass the check above, 5 is the first one
      // refused.
      if (auto refused = apply_menu_settings(state, host, settings.with_quality(kAllQualities[command.quality]))) {
        return refused;
      }
      save_menu_settings(state, host);
      return std::nullopt;
    }
    // Kinds that have no case here, such as full screen and disconnect, end up here, but only once
    // the revocation and session checks have passed; before that they get those refusals.
    default:
      return menu_refusal_text(menu_refusal::kNotImplemented);
  }
}

// Uses the general list when the engine is gone or the host has no engine state, so a window can
// show a menu at any time.
std::vector<ViewerMenuItem> ViewerWindowLink::menu_items(std::string_view display_name, bool full_screen) const {
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  std::optional<MenuHostState> host = engine ? menu_host_state(*engine, host_) : std::nullopt;
  if (!host) return viewer_menu_items(display_name, full_screen);
  return live_menu_items(*host, display_name, full_screen);
}

// The shared pointer keeps the engine alive while the command runs. The integer is a packed
// ViewerCommand carrying the kind with its display or quality.
std::optional<std::string> ViewerWindowLink::menu_command(uint64_t command) const {
  std::shared_ptr<ViewerEngineState> engine = live_engine();
  if (!engine) return menu_refusal_text(menu_refusal::kViewerClosed);
  return run_menu_command(*engine, host_, ViewerCommand::unpack(command));
}

}  // namespace corvanta::viewer
