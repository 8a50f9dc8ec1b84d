/*
 * Checks the conversion from made-up statx results and the path lookup on real files.
 */
#include "src/platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::platform {
namespace {

TEST(FileIdentity, NeedsTheModificationTimeAndKeepsCreationOptional) {
  // Both times are filled in for every row, so a differing result comes from the mask alone:
  // without the BTIME bit the stored creation time must be ignored.
  struct ::statx reported {};
  reported.stx_ino = 7;
  reported.stx_size = 3;
  reported.stx_mtime = {100, 5, 0};
  reported.stx_btime = {50, 1, 0};
  struct Case {
    unsigned mask;
    bool ok;
    std::optional<FileTime> created;
  } cases[] = {
      {STATX_BASIC_STATS | STATX_BTIME, true, FileTime{50, 1}},
      {STATX_BASIC_STATS, true, std::nullopt},
      {STATX_BASIC_STATS & ~STATX_MTIME, false, std::nullopt},
      {(STATX_BASIC_STATS | STATX_BTIME) & ~STATX_MTIME, false, std::nullopt},
  };
  for (const auto& c : cases) {
    reported.stx_mask = c.mask;
    auto identity = file_identity_from_statx(reported);
    ASSERT_EQ(identity.has_value(), c.ok) << std::hex << c.mask;
    if (!c.ok) continue;
    EXPECT_EQ(identity->inode, 7u);
    EXPECT_EQ(identity->modified, (FileTime{100, 5}));
    EXPECT_EQ(identity->created, c.created);
  }
}

TEST(FileIdentity, AbsentOnlyWhenThePathDoesNotExist) {
  testing::TempDir dir;
  auto missing = file_identity(dir / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  testing::write_file(dir / "file", "abc");
  auto found = file_identity(dir / "file");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->size, 3u);
  // A regular file used as a directory is an error, not an absent path, so the outer result is
  // empty here, while for the missing path above it holds an empty optional.
  EXPECT_FALSE(file_identity(dir / "file" / "below"));
}

}  // namespace
}  // namespace corvanta::platform
