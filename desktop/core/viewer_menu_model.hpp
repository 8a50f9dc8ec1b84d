#pragma once
// What a viewer window's "Remote Desktop" menu holds: its items, the command
// each one sends back, which are checked and which are disabled with the
// sentence that explains why. The window draws whatever list it gets; the
// list is built anew from the host's state every time the menu opens.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/quality_levels.hpp"
#include "desktop/core/viewer_settings.hpp"

namespace corvanta::viewer {

namespace menu_command_kind {
inline constexpr uint8_t kCapturePointer = 0;
inline constexpr uint8_t kQuality = 1;  // the fallback list's placeholder
inline constexpr uint8_t kNaturalScrolling = 2;
inline constexpr uint8_t kShowMeter = 3;
inline constexpr uint8_t kMuteSound = 4;
inline constexpr uint8_t kFullScreen = 5;  // carried out by the window
inline constexpr uint8_t kDisconnect = 6;  // carried out by the window
inline constexpr uint8_t kSelectDisplay = 7;
inline constexpr uint8_t kChooseQuality = 8;
}  // namespace menu_command_kind

// Packed in 64 bits as the window hands it back: kind in bits 0-7, a quality
// code in bits 8-15, a display id in bits 32-63.
struct ViewerCommand {
  uint8_t kind = 0;
  uint8_t quality = 0;
  uint32_t display = 0;

  uint64_t packed() const {
    return uint64_t{kind} | (uint64_t{quality} << 8) | (uint64_t{display} << 32);
  }
  static ViewerCommand unpack(uint64_t value) {
    return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
            static_cast<uint32_t>(value >> 32)};
  }
  friend bool operator==(const ViewerCommand&, const ViewerCommand&) = default;
};

struct ViewerMenuItem {
  enum class Kind : uint8_t { Toggle, Entry, Separator, Submenu };
  Kind kind = Kind::Separator;
  std::string label;
  ViewerCommand command;              // toggles and entries
  std::optional<std::string> reason;  // set: the item is disabled, and this says why
  uint8_t state = 0;                  // toggles: 1 checked
  std::vector<ViewerMenuItem> items;  // submenus

  static ViewerMenuItem toggle(std::string label, ViewerCommand command, std::optional<std::string> reason,
                               bool checked);
  static ViewerMenuItem entry(std::string label, ViewerCommand command, std::optional<std::string> reason);
  static ViewerMenuItem separator();
  static ViewerMenuItem submenu(std::string label, std::vector<ViewerMenuItem> items,
                                std::optional<std::string> reason);
  friend bool operator==(const ViewerMenuItem&, const ViewerMenuItem&) = default;
};

// The ten items shown while the window has no live host to ask: everything
// but full screen and disconnect disabled with a note.
std::vector<ViewerMenuItem> viewer_menu_items(std::string_view host_name, bool full_screen);

// One choice of the "Quality" submenu; `context` travels with it unchanged.
struct QualityChoice {
  std::string label;
  uint8_t command = menu_command_kind::kChooseQuality;
  Quality quality = Quality::Standard;
  bool selected = false;
  std::array<uint64_t, 2> context{};
  friend bool operator==(const QualityChoice&, const QualityChoice&) = default;
};
std::vector<QualityChoice> quality_menu_entries(const std::vector<Quality>& qualities,
                                                const std::optional<HostDisplay>& display, Quality current,
                                                std::array<uint64_t, 2> context = {});

// What the live menu reads of a host.
struct MenuHostState {
  bool revocation_pending = false;
  uint8_t display_status = 0;  // 4: the host display is ready
  std::vector<desktop::DisplayEntry> displays;
  std::optional<uint32_t> selected_display;
  std::optional<ViewerSettings> settings;
  bool remote_control = false;
  bool muted = false;
  bool audio_clear_failed = false;
  // The sound worker's state, when the host's live session has one playing.
  struct Audio {
    bool stopped = false;  // it reported a stop reason
    bool output_configured = false;
  };
  std::optional<Audio> audio;
};

std::vector<ViewerMenuItem> live_menu_items(const MenuHostState& host, std::string_view host_name, bool full_screen);

// The refusals of menu commands, as the user would read them.
namespace menu_refusal {
inline constexpr std::string_view kViewerClosed = "The viewer has closed.";
inline constexpr std::string_view kRevocationPending =
    "The host has revoked this session; wait for the ordered state before changing it.";
inline constexpr std::string_view kSessionGone = "The session no longer exists.";
inline constexpr std::string_view kNotImplemented = "This native viewer control is not implemented.";
inline constexpr std::string_view kRemoteControlUnavailable = "Remote control is unavailable.";
inline constexpr std::string_view kSettingsRefused = "The host state changed before settings were accepted.";
inline constexpr std::string_view kAudioClearPending = "A required native audio clear has not succeeded.";
inline constexpr std::string_view kNoSoundOutput = "No configured native sound output is available.";
inline constexpr std::string_view kDisplayUnavailable = "This host display is unavailable.";
inline constexpr std::string_view kDisplayRefused = "The host state changed before display selection was accepted.";
inline constexpr std::string_view kDisplayMetadataUnavailable = "Host display metadata is unavailable.";
}  // namespace menu_refusal

}  // namespace corvanta::viewer
