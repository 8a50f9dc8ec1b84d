#pragma once
// The error kinds of the helper protocol, shared by both programs, and the
// refusal codes that are the only detail a refused reply carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "src/helper/protocol/tun_params.hpp"

namespace corvanta::helper::protocol {

enum class RefusalCode : uint8_t {
  AuthorizationDenied,
  InvalidRequest,
  InUse,
  Expired,
  NativeFailure,
  Unknown,
};

std::string_view refusal_word(RefusalCode code);  // "authorization_denied", ...
std::string_view name(RefusalCode code);          // "AuthorizationDenied", ...
// Every word outside the table reads as Unknown.
RefusalCode refusal_code_from_word(std::string_view word);

enum class HelperErrorKind : uint8_t {
  FrameLength,
  Malformed,
  Version,
  InvalidInstance,
  InvalidSubject,
  RootDaemon,
  CrossUser,
  StaleProcess,
  NetworkNamespace,
  SessionLost,
  AuthorizationDenied,
  AuthorizationUnavailable,
  PrivilegedProcess,
  Expired,
  Token,
  Phase,
  Parameters,
  RouteConflict,
  LeaseConflict,
  DeviceKind,
  InterfaceName,
  DeviceParameters,
  CleanupUnconfirmed,
};

std::string_view name(HelperErrorKind kind);

struct HelperError {
  HelperErrorKind kind = HelperErrorKind::Malformed;
  // Meaningful only for Parameters.
  TunParamsError parameters = TunParamsError::InvalidIpv4;

  HelperError() = default;
  HelperError(HelperErrorKind k) : kind(k) {}  // NOLINT: implicit by design
  static HelperError from(TunParamsError error) {
    HelperError e(HelperErrorKind::Parameters);
    e.parameters = error;
    return e;
  }

  RefusalCode refusal_code() const;
  // The variant name; for Parameters followed by the parameter error in
  // parentheses: "Parameters(InvalidCidr)".
  std::string text() const;

  friend bool operator==(const HelperError& a, const HelperError& b) {
    return a.kind == b.kind && (a.kind != HelperErrorKind::Parameters || a.parameters == b.parameters);
  }
};

inline std::unexpected<HelperError> refuse(HelperErrorKind kind) { return std::unexpected(HelperError(kind)); }

// The error kind of a failed result, nullopt for a success.
template <class T>
std::optional<HelperErrorKind> failure_kind(const Expected<T, HelperError>& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

}  // namespace corvanta::helper::protocol
