/*
 * Sets the shown marker through the shared marker helper, and reports an unfinished enrollment
 * when either of two intent files can be found by stat.
 */
#include "core/app/first_join/first_join_state.hpp"

#include <sys/stat.h>

#include "core/app/first_join/first_join_files.hpp"

namespace corvanta::app {
namespace {

bool status_readable(const std::filesystem::path& path) {
  struct stat info{};
  // stat follows links, so a link whose target is missing counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

IoResult<void> set_first_join_shown(const std::filesystem::path& mesh_cache_dir, bool shown) {
  return set_marker_file(mesh_cache_dir, kFirstJoinShownFile, shown);
}

bool has_enrollment_intent(const std::filesystem::path& instance_dir) {
  return status_readable(instance_dir / kEnrollmentIntentFile) ||
         status_readable(instance_dir / kOwnerEnrollmentIntentFile);
}

}  // namespace corvanta::app
