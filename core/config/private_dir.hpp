#pragma once
// Private directories and files reached from "/" one component at a time
// without following links, and files replaced atomically inside an open
// directory.

#include <string>
#include <string_view>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::config {

// Opens an absolute directory path without following links at any component;
// with `create`, missing directories are made with mode 0700.
IoResult<OwnedFd> open_private_dir(std::string_view path, bool create);

// Creates the directory when missing, then requires it to be owned by this
// user with mode exactly 0700.
IoResult<void> check_private_dir_owner(std::string_view path);

// Opens the daemon program for running through /proc/self/fd/<fd>: a regular
// executable file owned by root or this user that nobody else can change.
IoResult<OwnedFd> open_cli_executable(std::string_view path);

// A single file name (not empty, ".", ".." or containing "/" or NUL).
IoResult<std::string> check_private_file_name(std::string_view name);

// Replaces `name` in `dir` with `bytes` through an exclusive 0600 temporary
// file that is flushed before the rename; refuses more than `limit` bytes.
IoResult<void> replace_private_file_at(int dir, std::string_view name, std::string_view bytes, size_t limit);

// Removes `name` from `dir`; a missing file counts as removed.
IoResult<void> remove_private_file_at(int dir, std::string_view name);

}  // namespace corvanta::config
