#pragma once
// Which file a path names right now, precisely enough to notice a replaced
// or rewritten file: device, inode, size and times.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/io_error.hpp"

struct statx;

namespace corvanta::platform {

struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  FileTime modified;
  std::optional<FileTime> created;  // when the file system reports one
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Metadata following links: nullopt when the path does not exist, an error
// for any other failure, a missing modification time among them (without it
// a rewritten file could look unchanged).
IoResult<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path);

// The identity in what statx reported.
IoResult<FileIdentity> file_identity_from_statx(const struct ::statx& st);

}  // namespace corvanta::platform
