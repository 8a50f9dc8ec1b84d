#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::platform::desktop {

// One desktop notification (5 s, no actions) through org.freedesktop.Notifications.
std::expected<void, std::string> send_desktop_notification(std::string_view summary, std::string_view body);

inline constexpr std::string_view kMembershipChangedSummary = "Corvanta";
inline constexpr std::string_view kMembershipChangedBody = "The membership list changed. Open Corvanta to review it.";

// Tells the user that a mesh's membership list changed; failures are ignored.
void notify_membership_changed();

}  // namespace corvanta::platform::desktop
