#include "src/platform/refusing_adapters.hpp"

namespace corvanta::platform {

namespace {

Expected<void, std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

Expected<void, std::string> LinuxActionAdapter::begin_action() { return refuse(kTypedAdapterRequired); }
Expected<void, std::string> LinuxActionAdapter::query_action() { return refuse(kTypedAdapterRequired); }
Expected<void, std::string> LinuxActionAdapter::complete_action() { return refuse(kTypedAdapterRequired); }
Expected<void, std::string> LinuxActionAdapter::cancel_action() { return refuse(kTypedAdapterRequired); }

Expected<void, std::string> LinuxPrivilegedSetupAdapter::install_helper() { return refuse(kHelperSetupNotBound); }
Expected<void, std::string> LinuxPrivilegedSetupAdapter::helper_status() { return refuse(kHelperSetupUnavailable); }
Expected<void, std::string> LinuxPrivilegedSetupAdapter::remove_helper() { return refuse(kUseHelperRemovalFlow); }
Expected<void, std::string> LinuxPrivilegedSetupAdapter::begin_rdp_handoff() {
  return refuse(kRdpHandoffNeedsService);
}
Expected<void, std::string> LinuxPrivilegedSetupAdapter::end_rdp_handoff() {
  return refuse(kRdpHandoffNeedsService);
}
Expected<void, std::string> LinuxPrivilegedSetupAdapter::grant_remote_desktop_permission() {
  return refuse(kRemoteDesktopPermissionNeedsService);
}
Expected<void, std::string> LinuxPrivilegedSetupAdapter::revoke_remote_desktop_permission() {
  return refuse(kRemoteDesktopPermissionNeedsService);
}

}  // namespace corvanta::platform
