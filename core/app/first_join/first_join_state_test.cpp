/*
 * Checks on real files that the shown marker can be set and cleared, and that an intent file
 * counts only when its path leads to something.
 */
#include "core/app/first_join/first_join_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/app/first_join/first_join_files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace corvanta::app {
namespace {

TEST(FirstJoinState, ShownMarkerTogglesAndReportsRemovalErrors) {
  corvanta::testing::TempDir tmp;
  const std::filesystem::path dir = tmp / "cache";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(set_first_join_shown(dir, false));
  ASSERT_TRUE(set_first_join_shown(dir, true));
  EXPECT_TRUE(first_join_marker_exists(dir));
  // Root may delete despite the directory's mode, so the failure can be provoked only as another
  // user.
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0500);
    // Deleting a file needs write permission on its directory, which 0500 takes away. The mode is
    // restored afterwards so the next removal can succeed.
    EXPECT_FALSE(set_first_join_shown(dir, false));
    ::chmod(dir.c_str(), 0700);
  }
  EXPECT_TRUE(set_first_join_shown(dir, false));
  EXPECT_FALSE(first_join_marker_exists(dir));
}

TEST(FirstJoinState, EitherIntentFileMarksAnUnfinishedEnrollment) {
  corvanta::testing::TempDir tmp;
  const std::filesystem::path dir = tmp / "peer/home";
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(has_enrollment_intent(dir));
  // A link to a missing target does not count yet.
  std::filesystem::create_symlink(dir / "missing", dir / kEnrollmentIntentFile);
  EXPECT_FALSE(has_enrollment_intent(dir));
  std::ofstream(dir / kOwnerEnrollmentIntentFile) << "{}";
  EXPECT_TRUE(has_enrollment_intent(dir));
  std::filesystem::remove(dir / kOwnerEnrollmentIntentFile);
  // Creating the target makes the same link count.
  std::ofstream(dir / "missing") << "";
  EXPECT_TRUE(has_enrollment_intent(dir));
}

}  // namespace
}  // namespace corvanta::app
