/*
 * Turns the state around a remote desktop into short texts for the user. A peer's link, its access
 * level and the daemon's reported level select one notice, in an order where link trouble wins.
 * The session meter becomes a single line joined from an optional size, optional rates and a
 * clock, using the small formatters in the unnamed namespace.
 */
#include "desktop/core/desktop_texts.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/base/fill_name.hpp"
#include "core/config/byte_size.hpp"
#include "desktop/core/host_access.hpp"

namespace corvanta::desktop {

namespace {

using Notice = DesktopLinkNotice;

// snprintf returns the length it wanted, or a negative number on error. The clamp to 0..63 cuts
// longer output and turns an error into an empty string.
std::string printed(const char* format, auto... args) {
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1)));
}

uint64_t whole_seconds(double elapsed) {
  constexpr double kBeyond = 18446744073709551616.0;  // 2^64
  // Negated so that NaN gives 0 as well; casting NaN, or a value of 2^64 and up, to uint64_t would
  // be undefined.
  if (!(elapsed > 0)) return 0;
  if (elapsed >= kBeyond) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(elapsed);
}

// Hours are not wrapped into days: 360000 seconds print as 100:00:00.
std::string clock_text(uint64_t s) {
  return printed("%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, (s / 60) % 60, s % 60);
}

std::string bitrate_text(double megabits) {
  bool kilo = megabits < 1.0;
  double k = kilo ? megabits * 1000 : megabits;
  const char* unit = kilo ? " Kb/s" : " Mb/s";
  // std::round takes halves away from zero, so 12.5 prints as 13 where "%.0f" alone would round to
  // the even 12.
  if (k >= 10) return printed("%.0f%s", std::round(k), unit);
  return printed("%.1f%s", k, unit);
}

}  // namespace

DesktopLinkNotice desktop_link_notice(uint8_t mode, const control::PeerEntryWire& peer,
                                      const std::optional<DaemonDesktopLevel>& daemon_level) {
  using Link = control::LinkKind::Kind;
  // Link trouble is reported in every mode and before access is looked at, so it shows even for a
  // peer whose desktop is off.
  if (peer.link.kind == Link::NeedsUpgrade) return {Notice::Kind::Text, "Upgrade Corvanta on this peer"};
  if (peer.link.kind == Link::Other) return {Notice::Kind::Text, "Link unavailable"};
  auto wanted = service_access_level(peer, "desktop");
  if (!wanted || *wanted == AccessLevel::Off || !daemon_level) return {};
  // The daemon must be at least as new as the level the peer advertises.
  bool behind = daemon_level->index && *daemon_level->index < static_cast<uint64_t>(*wanted);
  if (!behind || !peer.online) return {};
  switch (mode) {
    case 1: return {Notice::Kind::Text, "Restart this mesh to update its daemon"};
    case 2: return {Notice::Kind::Restart, {}};
    default: return {Notice::Kind::Other, {}};
  }
}

bool desktop_notice_is_restart(const DesktopLinkNotice& notice) { return notice.kind == Notice::Kind::Restart; }

std::string join_action_label(const JoinAction& action) {
  // One overload per alternative: a new JoinAction type without one fails to compile.
  struct Label {
    std::string operator()(const join_action::JoinAs& a) const { return fill_name("Join as “{}”", a.name); }
    std::string operator()(const join_action::TryAgain&) const { return "Try Again"; }
    std::string operator()(const join_action::StartOver&) const { return "Start Over"; }
    std::string operator()(const join_action::FinishJoining&) const { return "Finish Joining"; }
    std::string operator()(const join_action::CopyDetails&) const { return "Copy Details"; }
  };
  return std::visit(Label{}, action);
}

DisconnectPrompt disconnect_prompt(std::string_view host_name) {
  return {fill_name("Disconnect from {}?", host_name), "The remote desktop session ends and this window closes.",
          "Disconnect", "Cancel"};
}

std::optional<std::string> session_meter_text(const HostMeter& meter, uint32_t width, uint32_t height,
                                              uint64_t bytes, double now, bool show_rates) {
  if (!meter.present) return std::nullopt;
  // A clock behind the start adds nothing instead of shortening the total.
  double elapsed = meter.total + (meter.running ? std::max(0.0, now - meter.start) : 0.0);
  std::string text = width != 0 && height != 0 ? printed("%" PRIu32 "x%" PRIu32 " · ", width, height) : "";
  if (show_rates) {
    text += bitrate_text(meter.bitrate);
    text += " · ";
    text += config::format_byte_size(bytes);
    text += printed(" · %.0f fps · ", std::round(meter.frame_rate));
  }
  text += clock_text(whole_seconds(elapsed));
  return text;
}

}  // namespace corvanta::desktop
