#pragma once
// A folder of the test process's own under the temporary directory, removed
// when the process exits: every test runs in a process of its own, and each
// would leave its folder behind. The exit handler reads a list that is never
// destroyed; a static initialised with the folder's path is destroyed before
// a handler registered while it is initialised runs.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvanta::testing {

inline std::optional<std::filesystem::path> make_process_temp_dir(std::string_view prefix) {
  static std::vector<std::filesystem::path>* const made_dirs = [] {
    auto* dirs = new std::vector<std::filesystem::path>;
    std::atexit([] {
      for (const std::filesystem::path& dir : *made_dirs) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
      }
    });
    return dirs;
  }();
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  const char* made = mkdtemp(pattern.data());
  if (!made) return std::nullopt;
  made_dirs->emplace_back(made);
  return made_dirs->back();
}

}  // namespace corvanta::testing
