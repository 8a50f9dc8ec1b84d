/*
 * Loads the configuration into memory as checked UTF-8 and swaps a new version in on disk. Reading
 * strips the byte-order mark and reports it in a flag, which goes back in on writing so that the
 * mark survives a round trip. Writing and tightening permissions first pass through
 * resolve_write_target, so they act on the file behind a link and leave the link alone.
 */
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
#include "core/config/private_write.hpp"

namespace corvanta::config {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::filesystem::path instance_directory(const ConfigContext& context) {
  return context.config_path.parent_path() / "peer" / context.instance;
}

// Steps from sequence to sequence until one has length 0; valid_part then gives the byte count to
// report. For the bytes 'a' 'b' E2 82 'x' the fault is at index 2 with valid_part 2 and 3 bytes
// left, so it is invalid. Without the 'x' those 2 bytes are all that is left, so it is incomplete.
std::optional<std::string> utf8_error_text(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t valid_part = 0;
    std::string_view rest = bytes.substr(at);
    size_t length = utf8::sequence_length(rest, valid_part);
    if (length == 0) {
      auto lead = static_cast<uint8_t>(rest[0]);
      // A lone FF at the end also has valid_part equal to what is left, yet no further bytes could
      // complete it. The lead range keeps it out of the incomplete case.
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

Expected<ConfigText, ConfigError> read_config_text(const std::filesystem::path& path) {
  auto io_error = [&](int code) { return std::unexpected(ConfigError::io(path.string(), os_error_text(code))); };
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ConfigText{};
    return io_error(errno);
  }
  std::string bytes;
  struct stat info{};
  // The size is only a hint for the reservation; the loop reads to end of file whatever fstat
  // said.
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  secure_wipe(buffer, sizeof buffer);
  if (auto fault = utf8_error_text(bytes)) {
    secure_wipe(bytes);
    return std::unexpected(ConfigError::io(path.string(), *fault));
  }
  ConfigText result;
  // The mark is itself valid UTF-8, so it passes the check above, and fault indexes count its 3
  // bytes.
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

Expected<void, ConfigError> make_config_private(const std::filesystem::path& path) {
  if (auto set = set_private_permissions(resolve_write_target(path)); !set) {
    return std::unexpected(ConfigError::io(path.string(), set.error().text()));
  }
  return {};
}

Expected<void, ConfigError> write_config_file(const std::filesystem::path& path, std::string_view text,
                                              bool has_bom) {
  std::filesystem::path target = resolve_write_target(path);
  // A bare file name has an empty parent, which open would refuse, so the current directory stands
  // in.
  std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  auto failed = [&](const IoError& error) { return std::unexpected(ConfigError::io(target.string(), error.text())); };
  OwnedFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(IoError::last());
  const std::string name = target.filename().native();
  // Saves run under the configuration lock, so a temporary of ours found now
  // belongs to a save that died before its rename.
  remove_stale_temporaries(dir.get(), name);
  std::string_view bom = has_bom ? kBom : std::string_view();
  if (auto written = replace_file_at(dir.get(), name, {bom, text}, kConfigWrite); !written) {
    return failed(written.error());
  }
  // A failure here is reported although the new contents are already in place.
  if (auto set = set_private_permissions(target); !set) return failed(set.error());
  return {};
}

}  // namespace corvanta::config
