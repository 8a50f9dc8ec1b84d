#pragma once
// What start-up tells the model about this device: the names it offers by
// default, and fresh random operation ids.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"

namespace corvanta::platform {

struct DeviceNames {
  std::string user_name;
  std::string host_name;
  friend bool operator==(const DeviceNames&, const DeviceNames&) = default;
};

// USER and the host name; never fails.
DeviceNames default_device_name();

// USER when it is set, valid UTF-8 and not empty; else "user".
std::string device_user_name(const char* user_variable);
// The bytes before the first zero of gethostname's 256-byte buffer, made
// valid UTF-8; "Linux" when the call failed.
std::string device_host_name(std::optional<std::string_view> buffer);

using OperationId = std::array<uint8_t, 16>;
inline constexpr std::string_view kOperationIdUnavailable = "Secure operation ID is unavailable";

// 16 bytes from /dev/urandom.
Expected<OperationId, std::string> random_operation_id();
Expected<OperationId, std::string> random_operation_id_from(const std::filesystem::path& source);

}  // namespace corvanta::platform
