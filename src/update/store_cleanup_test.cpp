/*
 * Runs the cleanup on a real directory below a temporary root and compares the names that remain.
 * The fixture opens the store and writes a pending record for a sample release, but no package
 * file: a test that needs one writes it. Locks are real flocks taken through separate descriptors,
 * so one process can play both the cleanup and a running installation. The name patterns are
 * tested on their own, without the fixture.
 */
#include "src/update/store_cleanup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/base/testing/temp_dir.hpp"
#include "core/update/package_metadata.hpp"
#include "core/update/store_records.hpp"
#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

const std::string kPackageHex(64, 'a');
const std::string kInstallA = "install-" + std::string(32, '1');
const std::string kInstallB = "install-" + std::string(32, '2');
const std::string kInstallC = "install-" + std::string(32, '3');

class StoreCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_update_dir(updates);
    ASSERT_TRUE(opened) << opened.error().text();
    dir = std::move(*opened);
    Release release = testing::sample_release();
    pending = package_file_name(release);
    write(kPendingFile, write_pending_record({1, release, {}, 0}));
  }

  // The assertion ends only this helper when it fails; the calling test records the failure and
  // goes on.
  void write(std::string_view name, const std::string& bytes) {
    ASSERT_TRUE(write_update_file_atomic(dir, name, bytes));
  }
  // An installation directory holding the package copy (and `extra`).
  void install_dir(const std::string& name, const char* extra = nullptr) {
    // Made without taking a lock, so to the cleanup the directory looks abandoned until a test
    // locks it.
    fs::create_directory(updates / name);
    write_file(updates / name / pending, "copy");
    if (extra) write_file(updates / name / extra, "x");
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(updates)) found.push_back(entry.path().filename());
    // Directory iteration has no fixed order; sorting lets the tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
  }

  // The order matters: `updates` is built from `root`, and destruction runs backwards, so `dir` is
  // closed before `root` is destroyed.
  TempDir root;
  fs::path updates = root / "updates";
  UpdateDir dir;
  std::string pending;
};

// Each refused package name breaks the pattern in its own way: unknown extension, no extension, 63
// digits, upper-case digits, far too short, another file altogether. For directories it is 31
// digits, and 'g' as the first letter past the hex range.
TEST(StoreCleanupNames, OnlyTheStoresOwnPatterns) {
  EXPECT_TRUE(is_package_file_name("package-" + kPackageHex + ".deb"));
  EXPECT_TRUE(is_package_file_name("package-" + kPackageHex + ".rpm"));
  EXPECT_TRUE(is_package_file_name("package-" + kPackageHex + ".pkg.tar.zst"));
  for (std::string other : {"package-" + kPackageHex + ".tar", "package-" + kPackageHex, "package-" + std::string(63, 'a') + ".deb",
                            "package-" + std::string(64, 'A') + ".deb", std::string("package-x.deb"), std::string("pending.json")})
    EXPECT_FALSE(is_package_file_name(other)) << other;
  EXPECT_TRUE(is_install_dir_name(kInstallA));
  EXPECT_FALSE(is_install_dir_name("install-" + std::string(31, '1')));
  EXPECT_FALSE(is_install_dir_name("install-" + std::string(32, 'g')));
}

TEST_F(StoreCleanup, LeavesOnlyThePendingPackageAndWhatIsInUse) {
  std::string older = "package-" + kPackageHex + ".rpm";  // the pending one is a .deb
  // Fits neither the package nor the installation pattern, so it must survive.
  std::string stage = "stage-" + std::string(32, 'f');
  write(pending, "package");
  write(older, "older release");
  write("package-x.deb", "not a name of ours");
  write(stage, "another writer's temporary");
  write(kPreferencesFile, "{}");
  install_dir(kInstallA);
  install_dir(kInstallB);
  // The extra file makes removing the directory fail with ENOTEMPTY, which the cleanup counts as
  // success.
  install_dir(kInstallC, "unknown");
  // A live installation holds its directory's lock.
  OwnedFd in_use(::open((updates / kInstallB).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(in_use.get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(clean_update_store(dir));
  // Missing from the list are `older` and the first installation directory. The test does not
  // write package.lock itself; it is the file behind the store lock.
  std::vector<std::string> expected{kInstallB, kInstallC, "package-x.deb", pending, "package.lock",
                                    "pending.json", "preferences.json", stage};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_TRUE(fs::exists(updates / kInstallB / pending));
  EXPECT_FALSE(fs::exists(updates / kInstallC / pending)) << "the copy goes, what we did not make stays";

  // Closing the only descriptor of that open releases the flock, so the second run finds the
  // directory abandoned and removes it.
  in_use.reset();
  ASSERT_TRUE(clean_update_store(dir));
  EXPECT_FALSE(fs::exists(updates / kInstallB));
}

// Covers both empty results of the pending lookup in turn: first a record that cannot be decoded,
// which keeps the older package, then no record at all, which lets it go along with an abandoned
// directory.
TEST_F(StoreCleanup, KeepsPackagesWhenThePendingOneIsUnknown) {
  std::string older = "package-" + kPackageHex + ".rpm";  // the pending one is a .deb
  write(older, "older release");
  write(kPendingFile, "{not a record");
  ASSERT_TRUE(clean_update_store(dir));
  EXPECT_TRUE(fs::exists(updates / older));

  ASSERT_TRUE(remove_update_file(dir, kPendingFile));
  install_dir(kInstallA);
  ASSERT_TRUE(clean_update_store(dir));
  EXPECT_EQ(names(), (std::vector<std::string>{"package.lock"})) << "nothing pending: no package is wanted";
}

// The older package would be removed by a run that got the lock, so its survival shows that the
// cleanup returned before touching entries.
TEST_F(StoreCleanup, ABusyStoreIsLeftForALaterCheck) {
  std::string older = "package-" + kPackageHex + ".rpm";  // the pending one is a .deb
  write(older, "older release");
  auto held = lock_update_store(dir);
  ASSERT_TRUE(held);
  // A second descriptor of the same process is another holder for flock.
  auto busy = clean_update_store(dir);
  // `held` is still in scope here; the refusal arrives at once as an error instead of a wait.
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, EWOULDBLOCK);
  EXPECT_TRUE(fs::exists(updates / older));
}

}  // namespace
}  // namespace corvanta::update
