#pragma once
// Path-level helpers for private files: permissions, private directories and
// atomic replacement of a whole file.

#include <filesystem>
#include <string_view>

#include "core/base/io_error.hpp"

namespace corvanta::config {

// Mode 0700 for a directory (following links), 0600 for anything else; a
// missing path is left alone.
IoResult<void> set_private_permissions(const std::filesystem::path& path);

// Makes `path` and its missing parents with mode 0700 and sets the path's own
// mode to 0700. Errors read "mesh configuration <dir>: <cause>".
IoResult<void> ensure_private_dir(const std::filesystem::path& path);

// Makes the missing directories of `path` with mode 0700; existing ones are
// left as they are.
IoResult<void> make_private_dirs(const std::filesystem::path& path);

// Replaces `target` inside `dir` with `bytes` through a temporary file of this
// call alone, flushed before the rename: concurrent writers never share or
// remove each other's temporaries, and the target is never half-written.
IoResult<void> write_private_atomic(const std::filesystem::path& dir, const std::filesystem::path& target,
                                    std::string_view bytes);

}  // namespace corvanta::config
