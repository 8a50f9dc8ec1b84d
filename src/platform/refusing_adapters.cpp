#include "src/platform/refusing_adapters.hpp"

namespace corvanta::platform {

namespace {

std::expected<void, std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<void, std::string> LinuxActionAdapter::begin_action() { return refuse(kTypedAdapterRequired); }
std::expected<void, std::string> LinuxActionAdapter::query_action() { return refuse(kTypedAdapterRequired); }
std::expected<void, std::string> LinuxActionAdapter::complete_action() { return refuse(kTypedAdapterRequired); }
std::expected<void, std::string> LinuxActionAdapter::cancel_action() { return refuse(kTypedAdapterRequired); }

std::expected<void, std::string> LinuxPrivilegedSetupAdapter::install_helper() { return refuse(kHelperSetupNotBound); }
std::expected<void, std::string> LinuxPrivilegedSetupAdapter::helper_status() { return refuse(kHelperSetupUnavailable); }
std::expected<void, std::string> LinuxPrivilegedSetupAdapter::remove_helper() { return refuse(kUseHelperRemovalFlow); }
std::expected<void, std::string> LinuxPrivilegedSetupAdapter::begin_rdp_handoff() {
  return refuse(kRdpHandoffNeedsService);
}
std::expected<void, std::string> LinuxPrivilegedSetupAdapter::end_rdp_handoff() {
  return refuse(kRdpHandoffNeedsService);
}
std::expected<void, std::string> LinuxPrivilegedSetupAdapter::grant_remote_desktop_permission() {
  return refuse(kRemoteDesktopPermissionNeedsService);
}
std::expected<void, std::string> LinuxPrivilegedSetupAdapter::revoke_remote_desktop_permission() {
  return refuse(kRemoteDesktopPermissionNeedsService);
}

}  // namespace corvanta::platform
