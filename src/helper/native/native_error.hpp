#pragma once
// The failures of the helper's kernel-facing code. Each value names the
// helper error kind it is reported as; the two parameter variants are the
// namespace checks' reasons, reported as a parameter refusal.

#include <cstdint>
#include <expected>

#include "core/base/error.hpp"
#include <string_view>

namespace corvanta::helper::native {

enum class NativeError : uint8_t {
  NetworkNamespace,
  SessionLost,
  AuthorizationDenied,
  AuthorizationUnavailable,
  Expired,
  ContainsDefaultGateway,
  OverlapsActiveInterfaceSubnet,
  RouteConflict,
  LeaseConflict,
  DeviceKind,
  InterfaceName,
  DeviceParameters,
  CleanupUnconfirmed,
};

std::string_view native_error_name(NativeError error);

template <typename T>
using NativeResult = std::expected<T, NativeError>;

inline std::unexpected<NativeError> native_fail(NativeError error) { return std::unexpected(error); }

}  // namespace corvanta::helper::native
