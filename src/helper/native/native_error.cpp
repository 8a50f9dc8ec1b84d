/*
 * Gives each failure value a fixed text; the two namespace reasons are wrapped as
 * "Parameters(...)" because they are reported as parameter refusals.
 */
#include "src/helper/native/native_error.hpp"

namespace corvanta::helper::native {

std::string_view native_error_name(NativeError error) {
  switch (error) {
    case NativeError::NetworkNamespace: return "NetworkNamespace";
    case NativeError::SessionLost: return "SessionLost";
    case NativeError::AuthorizationDenied: return "AuthorizationDenied";
    case NativeError::AuthorizationUnavailable: return "AuthorizationUnavailable";
    case NativeError::Expired: return "Expired";
    case NativeError::ContainsDefaultGateway: return "Parameters(ContainsDefaultGateway)";
    case NativeError::OverlapsActiveInterfaceSubnet: return "Parameters(OverlapsActiveInterfaceSubnet)";
    case NativeError::RouteConflict: return "RouteConflict";
    case NativeError::LeaseConflict: return "LeaseConflict";
    case NativeError::DeviceKind: return "DeviceKind";
    case NativeError::InterfaceName: return "InterfaceName";
    case NativeError::DeviceParameters: return "DeviceParameters";
    case NativeError::CleanupUnconfirmed: return "CleanupUnconfirmed";
  }
  // The switch has no default, which lets the compiler warn when a new enumerator lacks a case.
  // This line is reached when the value matches no enumerator, for example after a cast from an
  // integer.
  return "CleanupUnconfirmed";
}

}  // namespace corvanta::helper::native
