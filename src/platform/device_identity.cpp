/*
 * Reads the user and host names from the environment and the system, with a fallback for each, and
 * fills operation ids from a random source. Unlike the names, an id has no fallback: a source that
 * cannot supply all 16 bytes is an error.
 */
#include "src/platform/device_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/owned_fd.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::platform {

std::string device_user_name(const char* user_variable) {
  if (user_variable && *user_variable && utf8::is_valid(user_variable)) return user_variable;
  return "user";
}

std::string device_host_name(std::optional<std::string_view> buffer) {
  if (!buffer) return "Linux";
  std::string_view name = *buffer;
  if (size_t zero = name.find('\0'); zero != std::string_view::npos) name = name.substr(0, zero);
  return utf8::lossy(name);
}

DeviceNames default_device_name() {
  char buffer[256] = {};
  std::optional<std::string_view> host;
  // The full buffer is passed on, so a name that fills all 256 bytes without a zero is still
  // bounded by the view.
  if (::gethostname(buffer, sizeof buffer) == 0) host = std::string_view(buffer, sizeof buffer);
  return DeviceNames{device_user_name(std::getenv("USER")), device_host_name(host)};
}

Expected<OperationId, std::string> random_operation_id_from(const std::filesystem::path& source) {
  OwnedFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(kOperationIdUnavailable));
  OperationId id{};
  size_t filled = 0;
  while (filled < id.size()) {
    ssize_t n = ::read(fd.get(), id.data() + filled, id.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the source ended early, so a partly filled id is not returned.
    if (n <= 0) return std::unexpected(std::string(kOperationIdUnavailable));
    filled += static_cast<size_t>(n);
  }
  return id;
}

Expected<OperationId, std::string> random_operation_id() { return random_operation_id_from("/dev/urandom"); }

}  // namespace corvanta::platform
