/*
 * Turns the blockers of a decoded hosting status into notes with a title, an explanation and a
 * severity. host_blocker_notes passes each blocker with the status's backend, diagnostic and
 * encoder details to host_blocker_text, which picks the wording by kind and uses those details
 * only where the advice depends on them. The functions keep no state, so the same status gives the
 * same notes.
 */
#include "src/app/texts/host_blocker_notes.hpp"

#include <cstdio>

namespace corvanta::app::texts {
namespace {

// The returned sentences start with a space because they are appended directly to the encoder
// explanation. With no download record nothing is added.
std::string openh264_download_suffix(const EncoderStatus& encoder) {
  if (!encoder.openh264_download) return {};
  switch (encoder.openh264_download->state.kind) {
    case DownloadState::Waiting:
    case DownloadState::Downloading:
      return " Cisco's OpenH264 is being fetched in the background; this clears without a restart once it verifies.";
    case DownloadState::Retry: return " The Cisco OpenH264 download failed and retries automatically.";
    case DownloadState::Disabled: return " Cisco's OpenH264 download is disabled by disable_openh264_download.";
    case DownloadState::Unsupported: return " Cisco's OpenH264 is not available for this architecture.";
    // These states either need no further advice or, for Other, carry a word with no known
    // meaning, so the general explanation stands alone.
    case DownloadState::Installed:
    case DownloadState::Reused:
    case DownloadState::NotNeeded:
    case DownloadState::Other: break;
  }
  return {};
}

std::string lower_hex(uint64_t bits) {
  // Sixteen hex digits cover 64 bits, and the seventeenth byte holds the terminator. There is no
  // prefix or padding: bit 9 alone, value 512, gives "200".
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(bits));
  return buffer;
}

}  // namespace

HostNote host_blocker_text(const HostBlocker& blocker, uint64_t /*blocker_bits*/, const DesktopBackend& backend,
                           const std::optional<std::string>& diagnostic, const EncoderStatus& encoder) {
  // A note starts as Blocking with no command, so a case sets these only when it differs. A kind
  // added without its own level is therefore shown as blocking.
  HostNote note{blocker, {}, {}, std::nullopt, NoteLevel::Blocking};
  switch (blocker.kind) {
    case BlockerKind::NoDesktopBackend:
      note.title = "This Corvanta build cannot serve Desktop";
      note.explanation =
          "The static (musl) build has no desktop backend. Install the GNU/glibc build of Corvanta to host Remote "
          "Desktop.";
      break;
    case BlockerKind::DaemonRunsAsRoot:
      note.title = "The daemon runs as root";
      note.explanation =
          "Remote Desktop serves only the daemon user's own login. Run the daemon as the desktop user, not with sudo.";
      break;
    case BlockerKind::NoGraphicalLogin:
      note.title = "No active graphical login";
      note.explanation =
          "The daemon user needs an active local graphical login on seat0. SSH-only, remote, inactive, root and "
          "other users' sessions cannot be served; log in at this computer as the user running the daemon.";
      break;
    case BlockerKind::PortalUnavailable:
      note.title = "Screen-sharing portal unavailable";
      note.explanation =
          diagnostic && *diagnostic == "portal not answering"
              ? "The desktop portal is not answering. Log out and back in to replace a stale portal process."
              : "Wayland sharing needs xdg-desktop-portal with ScreenCast version 4 or later and the portal backend "
                "for this desktop (for example xdg-desktop-portal-gnome, -kde or -hyprland). Install them from your "
                "distribution if missing, then log out and back in. The daemon does not report which of these is "
                "missing.";
      break;
    case BlockerKind::PipeWireUnavailable:
      note.title = "PipeWire unavailable";
      note.explanation =
          "Wayland screen capture and audio use PipeWire. Install and run PipeWire and its client library from your "
          "distribution.";
      break;
    case BlockerKind::NoVideoEncoder:
      note.title = "No video encoder";
      note.explanation =
          "Desktop video needs VA-API with an accessible render node, NVIDIA's encoder with its driver, or a system "
          "OpenH264 (2.3.0 to 2.6.0)." +
          openh264_download_suffix(encoder);
      break;
    case BlockerKind::Probing:
      note.title = "Checking desktop capabilities";
      note.explanation = "The host is still probing its session and encoders.";
      // Probing is a passing state, so it is shown as information and not as a fault to fix.
      note.level = NoteLevel::Info;
      break;
    case BlockerKind::EncoderAccessDenied:
      note.title = "Encoder device access denied";
      note.explanation =
          "A hardware encoder exists but the daemon user cannot open it. Grant the user access to the GPU render "
          "node (often the render or video group), then log in again.";
      break;
    case BlockerKind::SessionEnvironment:
      // The same blocker needs different advice per display system. Every backend other than X11,
      // including an unknown one, gets the Wayland text and its command.
      if (backend.kind == BackendKind::X11) {
        note.title = "X11 display unavailable";
        note.explanation =
            "The host could not verify the selected X11 login's display and authority, or the login is no longer "
            "active. Make sure the graphical login is still active and its X server is running.";
      } else {
        note.title = "Session environment not imported";
        note.explanation =
            "The systemd user manager does not know this Wayland session's WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP. "
            "Import them from your compositor's startup (or the session's uwsm setup) with the command below, or log "
            "out and back in. Corvanta does not run it for you.";
        note.command = kImportEnvironmentCommand;
      }
      break;
    case BlockerKind::AudioUnavailable:
      note.title = "Audio unavailable";
      note.explanation = "Install libopus from your distribution to share audio. Video remains available.";
      // Only a warning, because video works without audio; this agrees with consent_offer, which
      // lets sharing go ahead with this blocker alone.
      note.level = NoteLevel::Warning;
      break;
    case BlockerKind::Unrecognized:
      note.title = "Unrecognized host blocker";
      // bits holds only the positions without a name. If bits 9 and 10 are set, the mask is 512 +
      // 1024 = 1536 and the text shows 0x600.
      note.explanation = "The daemon reports a blocker this app does not recognize (0x" + lower_hex(blocker.bits) +
                         "). Update Corvanta; until then this computer is not treated as ready.";
      break;
  }
  return note;
}

std::vector<HostNote> host_blocker_notes(const HostingStatus& status) {
  std::vector<HostNote> notes;
  notes.reserve(status.blockers.size());
  // All unnamed bits share a single blocker, so a status decoded by decode_hosting_status gives at
  // most one unrecognized note, placed last.
  for (const HostBlocker& blocker : status.blockers) {
    notes.push_back(
        host_blocker_text(blocker, status.blocker_bits, status.backend, status.diagnostic, status.encoder));
  }
  return notes;
}

}  // namespace corvanta::app::texts
