#pragma once
// Replacing a whole private file inside an open directory: the bytes go to a
// temporary file of this call alone (created exclusively, mode 0600, never a
// link), which is then renamed over the target. Callers differ only in the
// policy they name: how the temporary is named, what is flushed and whether
// the temporary's owner is checked.

#include <fcntl.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"

namespace corvanta::config {

// How the private directories are walked: a directory only, never through a
// symbolic link.
inline constexpr int kPrivateDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct PrivateWritePolicy {
  enum class TempName {
    Dotted,  // ".<name>.<pid>.<nanoseconds>.<counter>.tmp"
    Short,   // ".tmp-<pid>-<counter>"
  };
  TempName temp_name = TempName::Dotted;
  bool sync_directory = true;     // the file itself is always flushed before the rename
  bool require_own_temp = false;  // the temporary must be owned by this user
};

// The caches below the anchored chain of directories.
inline constexpr PrivateWritePolicy kAnchoredWrite{.require_own_temp = true};
// Small files of the application's own directories (the autostart entry).
inline constexpr PrivateWritePolicy kAppFileWrite{.temp_name = PrivateWritePolicy::TempName::Short};
// config.toml, which the daemon program and the user edit as well.
inline constexpr PrivateWritePolicy kConfigWrite{.sync_directory = false};
// The model's small records next to the configuration.
inline constexpr PrivateWritePolicy kRecordWrite{};

// Writes `parts` one after the other as the new content of `name` in `dir`.
// Only the temporary this call created is ever removed.
IoResult<void> replace_file_at(int dir, const std::string& name, std::initializer_list<std::string_view> parts,
                               const PrivateWritePolicy& policy);

// The temporary name of a Dotted write of `target` (its final component).
std::string private_temp_name(const std::filesystem::path& target);

// Removes temporaries of earlier writes of `name` in `dir` (Dotted names)
// whose writing process no longer runs: what a crash mid-write left behind.
void remove_stale_temporaries(int dir, std::string_view name);

}  // namespace corvanta::config
