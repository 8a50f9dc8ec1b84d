#pragma once
// The Linux answers to platform services this application does not bind:
// every operation fails with the text the user sees.

#include <string_view>

#include "core/app/platform_adapters.hpp"

namespace corvanta::platform {

inline constexpr std::string_view kTypedAdapterRequired = "This Linux action requires its qualified typed adapter.";
inline constexpr std::string_view kHelperSetupNotBound = "Linux helper setup is not bound in this app slice.";
inline constexpr std::string_view kHelperSetupUnavailable = "Linux helper setup is unavailable.";
inline constexpr std::string_view kUseHelperRemovalFlow = "Use the qualified Linux helper removal flow.";
inline constexpr std::string_view kRdpHandoffNeedsService = "RDP handoff needs the Corvanta service on Windows.";
inline constexpr std::string_view kRemoteDesktopPermissionNeedsService =
    "Remote Desktop permission needs the Corvanta service on Windows.";

class LinuxActionAdapter final : public app::PlatformActionAdapter {
 public:
  Expected<void, std::string> begin_action() override;
  Expected<void, std::string> query_action() override;
  Expected<void, std::string> complete_action() override;
  Expected<void, std::string> cancel_action() override;
};

class LinuxPrivilegedSetupAdapter final : public app::PrivilegedSetupAdapter {
 public:
  Expected<void, std::string> install_helper() override;
  Expected<void, std::string> helper_status() override;
  Expected<void, std::string> remove_helper() override;
  Expected<void, std::string> begin_rdp_handoff() override;
  Expected<void, std::string> end_rdp_handoff() override;
  Expected<void, std::string> grant_remote_desktop_permission() override;
  Expected<void, std::string> revoke_remote_desktop_permission() override;
};

}  // namespace corvanta::platform
