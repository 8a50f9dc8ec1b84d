/*
 * Converts the helper's errors and refusal codes to text, reads refusal words back, and narrows a
 * detailed error to the coarse code a refused reply carries. A HelperError goes through
 * refusal_code() to a RefusalCode, and refusal_word() gives its wire word; on the receiving side
 * refusal_code_from_word() reverses that last step. The name() overloads and text() give the
 * variant names instead, which are not wire words. The returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include "src/helper/protocol/helper_error.hpp"

namespace corvanta::helper::protocol {

std::string_view refusal_word(RefusalCode code) {
  switch (code) {
    case RefusalCode::AuthorizationDenied: return "authorization_denied";
    case RefusalCode::InvalidRequest: return "invalid_request";
    case RefusalCode::InUse: return "in_use";
    case RefusalCode::Expired: return "expired";
    case RefusalCode::NativeFailure: return "native_failure";
    case RefusalCode::Unknown: return "unknown";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer. With no
  // default label, compilers can still warn when a new enumerator lacks a case.
  return "unknown";
}

// The spelling differs from the wire word: InUse is "InUse" here but "in_use" there, and passing
// "InUse" to refusal_code_from_word() gives Unknown.
std::string_view name(RefusalCode code) {
  switch (code) {
    case RefusalCode::AuthorizationDenied: return "AuthorizationDenied";
    case RefusalCode::InvalidRequest: return "InvalidRequest";
    case RefusalCode::InUse: return "InUse";
    case RefusalCode::Expired: return "Expired";
    case RefusalCode::NativeFailure: return "NativeFailure";
    case RefusalCode::Unknown: return "Unknown";
  }
  return "Unknown";
}

// Encodes each candidate with refusal_word() and compares, so both directions share one table. A
// new code must also join the list below, or its word would decode as Unknown.
RefusalCode refusal_code_from_word(std::string_view word) {
  for (RefusalCode code : {RefusalCode::AuthorizationDenied, RefusalCode::InvalidRequest, RefusalCode::InUse,
                           RefusalCode::Expired, RefusalCode::NativeFailure})
    if (refusal_word(code) == word) return code;
  return RefusalCode::Unknown;
}

std::string_view name(HelperErrorKind kind) {
  switch (kind) {
    case HelperErrorKind::FrameLength: return "FrameLength";
    case HelperErrorKind::Malformed: return "Malformed";
    case HelperErrorKind::Version: return "Version";
    case HelperErrorKind::InvalidInstance: return "InvalidInstance";
    case HelperErrorKind::InvalidSubject: return "InvalidSubject";
    case HelperErrorKind::RootDaemon: return "RootDaemon";
    case HelperErrorKind::CrossUser: return "CrossUser";
    case HelperErrorKind::StaleProcess: return "StaleProcess";
    case HelperErrorKind::NetworkNamespace: return "NetworkNamespace";
    case HelperErrorKind::SessionLost: return "SessionLost";
    case HelperErrorKind::AuthorizationDenied: return "AuthorizationDenied";
    case HelperErrorKind::AuthorizationUnavailable: return "AuthorizationUnavailable";
    case HelperErrorKind::PrivilegedProcess: return "PrivilegedProcess";
    case HelperErrorKind::Expired: return "Expired";
    case HelperErrorKind::Token: return "Token";
    case HelperErrorKind::Phase: return "Phase";
    case HelperErrorKind::Parameters: return "Parameters";
    case HelperErrorKind::RouteConflict: return "RouteConflict";
    case HelperErrorKind::LeaseConflict: return "LeaseConflict";
    case HelperErrorKind::DeviceKind: return "DeviceKind";
    case HelperErrorKind::InterfaceName: return "InterfaceName";
    case HelperErrorKind::DeviceParameters: return "DeviceParameters";
    case HelperErrorKind::CleanupUnconfirmed: return "CleanupUnconfirmed";
  }
  return "Malformed";
}

// Several kinds share one code, so the peer cannot recover the exact cause from it. Unknown is
// never a result here; it comes from reading a word.
RefusalCode HelperError::refusal_code() const {
  switch (kind) {
    case HelperErrorKind::RootDaemon:
    case HelperErrorKind::CrossUser:
    case HelperErrorKind::AuthorizationDenied:
    case HelperErrorKind::PrivilegedProcess:
      return RefusalCode::AuthorizationDenied;
    case HelperErrorKind::StaleProcess:
    case HelperErrorKind::SessionLost:
    case HelperErrorKind::Expired:
      return RefusalCode::Expired;
    case HelperErrorKind::AuthorizationUnavailable:
    case HelperErrorKind::CleanupUnconfirmed:
      return RefusalCode::NativeFailure;
    case HelperErrorKind::RouteConflict:
    case HelperErrorKind::LeaseConflict:
      return RefusalCode::InUse;
    case HelperErrorKind::FrameLength:
    case HelperErrorKind::Malformed:
    case HelperErrorKind::Version:
    case HelperErrorKind::InvalidInstance:
    case HelperErrorKind::InvalidSubject:
    case HelperErrorKind::NetworkNamespace:
    case HelperErrorKind::Token:
    case HelperErrorKind::Phase:
    case HelperErrorKind::Parameters:
    case HelperErrorKind::DeviceKind:
    case HelperErrorKind::InterfaceName:
    case HelperErrorKind::DeviceParameters:
      return RefusalCode::InvalidRequest;
  }
  return RefusalCode::InvalidRequest;
}

std::string HelperError::text() const {
  std::string out(name(kind));
  // Other kinds still hold the default parameter error, InvalidIpv4, so printing it without this
  // check would add a false cause.
  if (kind == HelperErrorKind::Parameters) {
    out += '(';
    out += name(parameters);
    out += ')';
  }
  return out;
}

}  // namespace corvanta::helper::protocol
