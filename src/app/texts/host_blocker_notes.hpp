#pragma once
// What each hosting blocker means to the person at this computer: a title,
// an explanation and, for some, a command they may run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/app/texts/hosting_status.hpp"

namespace corvanta::app::texts {

enum class NoteLevel : uint8_t { Blocking = 0, Warning = 1, Info = 2 };

struct HostNote {
  HostBlocker blocker;
  std::string title;
  std::string explanation;
  std::optional<std::string> command;
  NoteLevel level = NoteLevel::Blocking;
  friend bool operator==(const HostNote&, const HostNote&) = default;
};

inline constexpr const char* kImportEnvironmentCommand =
    "dbus-update-activation-environment --systemd WAYLAND_DISPLAY XDG_CURRENT_DESKTOP";

HostNote host_blocker_text(const HostBlocker& blocker, uint64_t blocker_bits, const DesktopBackend& backend,
                           const std::optional<std::string>& diagnostic, const EncoderStatus& encoder);

// One note per blocker of the status, in the blockers' order.
std::vector<HostNote> host_blocker_notes(const HostingStatus& status);

}  // namespace corvanta::app::texts
