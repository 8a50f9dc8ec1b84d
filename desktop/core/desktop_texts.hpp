#pragma once
// Small texts shown around a remote desktop: the peer page's notice under a
// peer's Remote Desktop entry, the join flow's button labels, the disconnect
// confirmation and the one-line meter of a running session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/control/wire_rows.hpp"

namespace corvanta::desktop {

struct DesktopLinkNotice {
  enum class Kind : uint8_t {
    Text,     // `text` says what stands in the way
    Nothing,  // nothing stands in the way
    Restart,  // "restart this mesh", for callers that render that advice themselves
    Other,    // a warning applies, but the caller's mode has no form for it
  };
  Kind kind = Kind::Nothing;
  std::string text;
  friend bool operator==(const DesktopLinkNotice&, const DesktopLinkNotice&) = default;
};

// The daemon's desktop level: the index it reported, or none when the daemon
// reported a level this build does not know.
struct DaemonDesktopLevel {
  std::optional<uint64_t> index;
};

// `mode` 1 asks for texts, 2 for the restart marker; `daemon_level` is none
// while the daemon has not said.
DesktopLinkNotice desktop_link_notice(uint8_t mode, const control::PeerEntryWire& peer,
                                      const std::optional<DaemonDesktopLevel>& daemon_level);
bool desktop_notice_is_restart(const DesktopLinkNotice& notice);

namespace join_action {
struct JoinAs {
  std::string name;
};
struct TryAgain {};
struct StartOver {};
struct FinishJoining {};
struct CopyDetails {};
}  // namespace join_action
using JoinAction = std::variant<join_action::JoinAs, join_action::TryAgain, join_action::StartOver,
                                join_action::FinishJoining, join_action::CopyDetails>;

std::string join_action_label(const JoinAction& action);

struct DisconnectPrompt {
  std::string title;
  std::string detail;
  std::string confirm;
  std::string cancel;
  friend bool operator==(const DisconnectPrompt&, const DisconnectPrompt&) = default;
};

DisconnectPrompt disconnect_prompt(std::string_view host_name);

// Times are seconds on the session clock; the bitrate is in megabits per second.
struct HostMeter {
  bool present = false;
  bool running = false;
  double start = 0;
  double total = 0;  // accumulated before the current run
  double bitrate = 0;
  double frame_rate = 0;
};

// "1920x1080 · 9.5 Kb/s · 1.2 MB · 30 fps · 00:01:05" with rates, else the
// size and the clock; nothing while the meter has no data.
std::optional<std::string> session_meter_text(const HostMeter& meter, uint32_t width, uint32_t height,
                                              uint64_t bytes, double now, bool show_rates);

}  // namespace corvanta::desktop
