/*
 * Builds small packages on disk by running rpmbuild and bsdtar, or through make_deb, and returns
 * the path of the result. That path can go to release_signing, which makes a release from the
 * file's bytes, and to open_package, which yields a read-only descriptor. A failed build is
 * recorded as a non-fatal test failure, so the test goes on with a path that may be empty or name
 * no file.
 */
#pragma once
// Real packages of every format, built by the test with the system's own
// tools, and the release that signs each one.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/owned_fd.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/update/release.hpp"
#include "core/update/testing/sample_release.hpp"
#include "tests/support/update_rig.hpp"

namespace corvanta::update::testing {

namespace fs = std::filesystem;

// The shell reports a tool it cannot find as exit code 127, so a missing rpmbuild or bsdtar comes
// back as false just like a failed run.
inline bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline fs::path build_deb(const corvanta::testing::TempDir& dir, const std::string& version,
                          const std::string& architecture = "amd64") {
  auto built = make_deb(dir.path(), version, architecture);
  if (!built) ADD_FAILURE() << built.error();
  return built.value_or(fs::path());
}

inline fs::path build_rpm(const corvanta::testing::TempDir& dir, const std::string& version,
                          const std::string& release, const std::string& architecture) {
  // Version, release and architecture are all part of the directory name, so packages that differ
  // in one of them can share a TempDir.
  fs::path top = dir / ("rpm-" + version + "-" + release + "-" + architecture);
  fs::create_directories(top);
  fs::path recipe = top / "corvanta-linux.recipe";
  corvanta::testing::write_file(recipe, "Name: corvanta-linux\nVersion: " + version + "\nRelease: " + release +
                                            "\nSummary: test package\nLicense: none\nBuildArch: " + architecture +
                                            "\n%description\ntest package\n%files\n");
  EXPECT_TRUE(run_quietly("rpmbuild -bb --define '_topdir " + top.string() + "' '" + recipe.string() + "'"));
  // rpmbuild sorts its output by architecture: version 1.2, release 1 for x86_64 ends up as
  // RPMS/x86_64/corvanta-linux-1.2-1.x86_64.rpm below the top directory.
  return top / "RPMS" / architecture /
         ("corvanta-linux-" + version + "-" + release + "." + architecture + ".rpm");
}

inline fs::path build_arch(const corvanta::testing::TempDir& dir, const std::string& name,
                           const std::string& package_info) {
  fs::path root = dir / ("arch-" + name);
  fs::create_directories(root);
  corvanta::testing::write_file(root / ".PKGINFO", package_info);
  fs::path out = dir / (name + ".pkg.tar.zst");
  // With -C the archive member is named plain .PKGINFO instead of carrying the temporary
  // directory's path.
  EXPECT_TRUE(run_quietly("bsdtar --zstd -cf '" + out.string() + "' -C '" + root.string() + "' .PKGINFO"));
  return out;
}

// A release of `format` whose artifact is exactly the file's bytes.
inline Release release_signing(const fs::path& file, PackageFormat format) {
  // A file that cannot be read counts as empty bytes here and records no failure of its own.
  return release_of_bytes(corvanta::testing::read_file(file).value_or(""), format);
}

// The mode is set on the file itself and stays after the descriptor is closed.
inline OwnedFd open_package(const fs::path& file, mode_t mode = 0600) {
  ::chmod(file.c_str(), mode);
  return OwnedFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace corvanta::update::testing
