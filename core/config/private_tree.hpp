#pragma once
// Private files reached from an anchor directory (the user's home, or "/")
// through a chain of directory descriptors that stays open and is checked
// again before and after every file operation, so that a directory swapped
// for a link, or handed to another owner, is noticed instead of followed.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/config/private_write.hpp"

namespace corvanta::config {

inline constexpr std::string_view kUnsafePrivateDir = "private directory ownership or symlink is unsafe";
inline constexpr std::string_view kPrivateFileOverBound = "private file exceeds its bound";

// One directory component walked below the anchor: its name, its entry as
// seen in its parent without following links, and the parent, held open.
struct DirLink {
  std::string name;
  struct stat entry {};
  OwnedFd parent;
};

struct PrivateDir {
  std::vector<DirLink> links;
  OwnedFd fd;
};

// The components of a relative path; the root and "." are skipped and ".."
// is refused as unsafe.
IoResult<std::vector<std::string>> private_path_components(const std::filesystem::path& path);

// Opens `base` and then `rel` below it (rel may be empty). With `create`,
// missing directories are made and every directory from `base` down is set
// to mode 0700.
IoResult<PrivateDir> open_private_tree(const std::filesystem::path& base, const std::filesystem::path& rel,
                                       bool create);

// Checks that the chain still names the same directories with the same owners.
IoResult<void> revalidate_private_dir(const PrivateDir& dir);

IoResult<std::string> read_anchored_file(const PrivateDir& dir, std::string_view name,
                                         std::optional<size_t> bound = std::nullopt);
IoResult<void> write_anchored_file(const PrivateDir& dir, std::string_view name, std::string_view bytes);
// A missing file is an error here; callers decide what it means.
IoResult<void> remove_anchored_file(const PrivateDir& dir, std::string_view name);

}  // namespace corvanta::config
