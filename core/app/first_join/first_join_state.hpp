#pragma once
// Whether the first-join screen was shown for a mesh, and whether an
// instance has an unfinished enrollment of the daemon program.

#include <filesystem>

#include "core/base/io_error.hpp"

namespace corvanta::app {

inline constexpr std::string_view kEnrollmentIntentFile = "enrollment-intent.json";
inline constexpr std::string_view kOwnerEnrollmentIntentFile = "owner-enrollment-intent.json";

// Sets or removes the "FirstJoinShown" marker in the mesh's cache directory.
IoResult<void> set_first_join_shown(const std::filesystem::path& mesh_cache_dir, bool shown);

// True when either intent file of the daemon program exists in the instance
// directory (links followed); their content is the program's own.
bool has_enrollment_intent(const std::filesystem::path& instance_dir);

}  // namespace corvanta::app
