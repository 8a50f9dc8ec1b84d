// The inspection with broken package tools: root-owned scripts bind-mounted
// over the system's tools in a private mount namespace of a forked process.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/update/package_inspection.hpp"
#include "tests/support/built_packages.hpp"

namespace corvanta::update {
namespace {

using corvanta::testing::TempDir;

// The inspection's outcome ("version ..." or the error) with `tool` replaced
// by a script of `body` with `mode`.
std::string inspect_with_tool(const std::filesystem::path& package, PackageFormat format, const std::string& tool,
                              const std::string& body, mode_t mode, const PackageToolLimits& limits = {}) {
  // Lives until the function returns, after the child has been waited for, so the script exists as
  // long as the child can run it.
  TempDir scripts;
  std::filesystem::path script = scripts / "tool";
  corvanta::testing::write_file(script, "#!/bin/sh\n" + body + "\n");
  ::chmod(script.c_str(), mode);
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  // Only the child changes its mount namespace; the test process keeps seeing the system's own
  // tool.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string text;
    // The order matters: a new namespace first, then every mount in it made private, and only then
    // the bind mount. With shared propagation left on, the replaced tool would appear outside the
    // child too.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(script.c_str(), tool.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      text = "no private mount";
    } else {
      auto inspected =
          inspect_package(testing::open_package(package), testing::release_signing(package, format), ::geteuid(), limits);
      text = inspected ? "version " + inspected->version : inspected.error().text();
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[256];
  // Reading ends when no write end is left open, which is why the parent closes its own copy
  // before this loop.
  ssize_t got;
  while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

class FaultyTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test sees an empty package
    // path.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    deb = testing::build_deb(dir, "0.3.5-1");
  }
  TempDir dir;
  std::filesystem::path deb;
};

// The package is built as 0.3.5-1, so 9.9 can only come from the script. This shows that the
// replacement works, on which the refusals below depend.
TEST_F(FaultyTool, StandInToolIsWhatRuns) {
  EXPECT_EQ(inspect_with_tool(deb, PackageFormat::deb, "/usr/bin/dpkg-deb",
                              "printf 'Package: corvanta-linux\\nVersion: 9.9-1\\nArchitecture: amd64\\n'", 0755),
            "version 9.9");
}

TEST_F(FaultyTool, BrokenToolsAreTargetRefusals) {
  struct Case {
    std::string what, body;
    mode_t mode;
  };
  // The first case differs by its mode, whose group write bit is set; the others have an ordinary
  // mode and fail by what they print or return.
  const Case cases[] = {
      {"writable by its group", "exec /usr/bin/dpkg-deb \"$@\"", 0775},
      {"writes without end", "exec yes 'Package: corvanta-linux'", 0755},
      {"fails", "echo Package: corvanta-linux; exit 2", 0755},
      {"says too little", "echo Package: corvanta-linux", 0755},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inspect_with_tool(deb, PackageFormat::deb, "/usr/bin/dpkg-deb", c.body, c.mode), "Target") << c.what;
}

TEST_F(FaultyTool, HangingToolIsKilled) {
  // The limit is half a second against a sleep of ten minutes. With exec the sleep takes the
  // shell's place, so the process started is the one that hangs.
  EXPECT_EQ(inspect_with_tool(deb, PackageFormat::deb, "/usr/bin/dpkg-deb", "exec sleep 600", 0755,
                              {std::chrono::milliseconds(500)}),
            "Target");
}

}  // namespace
}  // namespace corvanta::update
