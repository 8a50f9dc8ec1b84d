#include "core/config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/base/error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/base/utf8.hpp"
#include "core/config/private_files.hpp"
#include "core/config/private_tree.hpp"

namespace corvanta::config {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::filesystem::path temporary_name(const std::filesystem::path& target) {
  std::string name = private_temp_name(target);
  return target.parent_path().empty() ? std::filesystem::path(".") / name : target.parent_path() / name;
}

std::expected<void, OsError> fill_temporary(OwnedFd& fd, std::string_view text, bool has_bom) {
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(OsError::last());
  if (has_bom) TRY(write_all(fd.get(), kBom));
  TRY(write_all(fd.get(), text));
  if (::fsync(fd.get()) != 0) return std::unexpected(OsError::last());
  if (::close(fd.release()) != 0) return std::unexpected(OsError::last());
  return {};
}

}  // namespace

std::filesystem::path instance_directory(const ConfigContext& context) {
  return context.config_path.parent_path() / "peer" / context.instance;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t valid_part = 0;
    std::string_view rest = bytes.substr(at);
    size_t length = utf8::sequence_length(rest, valid_part);
    if (length == 0) {
      auto lead = static_cast<uint8_t>(rest[0]);
      bool starts_sequence = lead >= 0xC2 && lead <= 0xF4;
      if (starts_sequence && valid_part == rest.size()) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(at);
      }
      return "invalid utf-8 sequence of " + std::to_string(valid_part) + " bytes from index " + std::to_string(at);
    }
    at += length;
  }
  return std::nullopt;
}

std::expected<ConfigText, ConfigError> read_config_text(const std::filesystem::path& path) {
  auto io_error = [&](int code) { return std::unexpected(ConfigError::io(path.string(), os_error_text(code))); };
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ConfigText{};
    return io_error(errno);
  }
  std::string bytes;
  struct stat info{};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (auto fault = utf8_error_text(bytes)) return std::unexpected(ConfigError::io(path.string(), *fault));
  ConfigText result;
  result.has_bom = bytes.starts_with(kBom);
  if (result.has_bom) bytes.erase(0, kBom.size());
  result.text = std::move(bytes);
  return result;
}

std::filesystem::path resolve_write_target(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error) return path;
  std::filesystem::path target = std::filesystem::read_symlink(path, error);
  if (error) return path;
  if (target.is_relative()) return path.parent_path() / target;
  return target;
}

std::expected<void, ConfigError> make_config_private(const std::filesystem::path& path) {
  if (auto set = set_private_permissions(resolve_write_target(path)); !set) {
    return std::unexpected(ConfigError::io(path.string(), set.error().text()));
  }
  return {};
}

std::expected<void, ConfigError> write_config_file(const std::filesystem::path& path, std::string_view text,
                                                   bool has_bom) {
  std::filesystem::path target = resolve_write_target(path);
  std::filesystem::path temp = temporary_name(target);
  OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Only a file this call created is ever removed.
  if (fd.get() < 0) return std::unexpected(ConfigError::io(target.string(), OsError::last().text()));
  auto written = fill_temporary(fd, text, has_bom);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = std::unexpected(OsError::last());
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(ConfigError::io(target.string(), written.error().text()));
  }
  if (auto set = set_private_permissions(target); !set) {
    return std::unexpected(ConfigError::io(target.string(), set.error().text()));
  }
  return {};
}

}  // namespace corvanta::config
