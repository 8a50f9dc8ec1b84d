#pragma once
// The errors that end the service: its own texts ("invalid helper socket
// activation", ...) or a system error in the form "{} (os error {})".

#include <string>

#include "core/base/error.hpp"

namespace corvanta::helper::broker {

struct ServiceError {
  std::string text;

  static ServiceError os(int code) { return ServiceError{os_error_text(code)}; }
  static ServiceError last_os() { return os(errno); }
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

inline std::unexpected<ServiceError> service_fail(std::string text) {
  return std::unexpected(ServiceError{std::move(text)});
}

}  // namespace corvanta::helper::broker
