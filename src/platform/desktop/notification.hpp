#pragma once

#include <string>
#include <string_view>

#include "core/app/members/membership_notification.hpp"
#include "core/base/expected.hpp"

namespace corvanta::platform::desktop {

// One desktop notification (5 s, no actions) through org.freedesktop.Notifications.
Expected<void, std::string> send_desktop_notification(std::string_view summary, std::string_view body);

inline constexpr std::string_view kMembershipChangedSummary = "Corvanta";
inline constexpr std::string_view kMembershipChangedBody = "The membership list changed. Open Corvanta to review it.";

// Tells the user that a mesh's membership list changed. The notification
// names neither the member nor the mesh; failures are ignored.
class LinuxMembershipNotificationSink final : public app::MembershipNotificationSink {
 public:
  void notify_membership_changed(const app::MembershipChange& change, std::string_view mesh_name) override;
};

}  // namespace corvanta::platform::desktop
