/*
 * Tests the tool runner, the file checks, the digest and the snapshot against real files in
 * temporary directories. The PackageTool fixture writes shell scripts to act as package tools.
 * PackageCase pairs a file with a release whose size and digest come from separately given bytes,
 * so that a test can make the two disagree. Failures are told apart by their exact text, code or
 * kind, which shows which check refused.
 */
#include "src/update/package_inspection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

using corvanta::testing::error_text;
using corvanta::testing::TempDir;

constexpr auto kNotRootOwned = "native package tool is not root-owned and immutable to users";

// Hashes in one call, so the expected value does not come from package_digest, which is under
// test.
Sha256 sha256_of(std::string_view bytes) {
  Sha256 digest{};
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

// Scripts count as root-owned tools only when the test runs as root.
class PackageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "tools must be owned by root";
  }

  // The explicit chmod gives the script exactly this mode, whatever the umask left.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = (dir / name).string();
    corvanta::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempDir dir;
};

TEST_F(PackageTool, RunsWithExactEnvironmentAndNullInput) {
  auto env = run_package_tool("/usr/bin/env", {});
  ASSERT_TRUE(env) << env.error().text();
  // Comparing the whole output proves that nothing was inherited from the test's own environment.
  EXPECT_EQ(*env, "PATH=/usr/bin:/bin\nLC_ALL=C\n");
  // cat returns at once because standard input is empty, the text sent to stderr must not show up,
  // and the arguments with a space and a newline must arrive unsplit.
  auto args = run_package_tool(script("args", "printf '%s|' \"$@\"; cat; echo oops >&2"), {"a b", "\nc"});
  EXPECT_EQ(args.value_or("<failed>"), "a b|\nc|");
}

TEST_F(PackageTool, OutputCapAndFailures) {
  // Exactly at the cap still passes; the first case below has one byte more.
  EXPECT_EQ(run_package_tool(script("full", "head -c 16384 /dev/zero | tr '\\0' a"), {})->size(), 16384u);
  struct Case {
    std::string name, body, error;
  };
  // "endless" does not stop by itself, so the cap has to end it. "fails" prints plausible
  // metadata, which must not outweigh its exit code. The octal 377 is a byte that never occurs in
  // UTF-8.
  const Case cases[] = {
      {"over", "head -c 16385 /dev/zero | tr '\\0' a", "native metadata exceeds cap"},
      {"endless", "exec yes", "native metadata exceeds cap"},
      {"fails", "echo Package: x; exit 1", "native package inspection failed"},
      {"binary", "printf '\\377'", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(run_package_tool(script(c.name, c.body), {})), c.error) << c.name;
}

TEST_F(PackageTool, HangingToolIsKilledAtTheTimeLimit) {
  PackageToolLimits limits{std::chrono::milliseconds(300)};
  std::string pid_file = (dir / "pid").string();
  // The first script keeps its output open, so time runs out while reading. The second closes it,
  // so reading ends early and time runs out while waiting for the exit, with sleep as a second
  // process in the group.
  for (std::string body : {"echo $$ > " + pid_file + "; exec sleep 600",
                           "echo $$ > " + pid_file + "; exec >&-; sleep 600 &\nwait"}) {
    EXPECT_EQ(error_text(run_package_tool(script("hang", body), {}, limits)), "native package inspection failed");
    auto pid = corvanta::testing::read_file(pid_file);
    ASSERT_TRUE(pid);
    // Signal 0 only probes for the process. An unreaped one would still answer, so a failure here
    // means it was killed and collected too. The exec in the first script keeps the shell's pid,
    // so the file names the sleep itself.
    EXPECT_NE(::kill(std::stoi(*pid), 0), 0) << "the tool's group is gone: " << body;
  }
}

TEST_F(PackageTool, OnlyRootOwnedImmutableRegularFilesRun) {
  EXPECT_TRUE(check_root_owned_tool("/usr/bin/env"));
  EXPECT_EQ(error_text(check_root_owned_tool(script("group-writable", "true", 0775))), kNotRootOwned);
  EXPECT_EQ(error_text(check_root_owned_tool(script("not-executable", "true", 0644))), kNotRootOwned);
  std::string foreign = script("foreign", "true");
  ASSERT_TRUE(corvanta::testing::give_to_other_user(foreign));
  // Goes through run_package_tool to show that it makes the same check before starting anything.
  EXPECT_EQ(error_text(run_package_tool(foreign, {})), kNotRootOwned);
  std::filesystem::create_symlink("/usr/bin/env", dir / "link");
  // The link's target passed at the top of this test, so the refusal comes from the link alone.
  EXPECT_EQ(check_root_owned_tool((dir / "link").string()).error().code, ELOOP);
  EXPECT_TRUE(check_root_owned_tool((dir / "missing").string()).error().not_found());
}

// A private package file with the given bytes, and a release that signs
// `signed_bytes`.
struct PackageCase {
  TempDir dir;
  OwnedFd fd;
  Release release = testing::sample_release();

  // The file gets bytes while the release gets the size and digest of signed_bytes; giving the
  // same text twice makes a matching pair.
  PackageCase(std::string_view bytes, std::string_view signed_bytes, mode_t mode = 0600) {
    std::string path = (dir / "package").string();
    corvanta::testing::write_file(path, std::string(bytes));
    ::chmod(path.c_str(), mode);
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    release.artifact.size = signed_bytes.size();
    release.artifact.sha256 = sha256_of(signed_bytes);
  }
};

// None of these bytes form a real package, so if the tool ran before the file checks, the error
// would be Target instead of the expected kind.
TEST(PackageInspection, FileChecksComeBeforeTheTool) {
  using enum UpdateError::Kind;
  struct Case {
    std::string bytes, signed_bytes;
    mode_t mode;
    UpdateError expected;
  };
  // "body!" has five bytes against four signed ones and fails on size; "bodx" has the right
  // length, so only the digest can refuse it.
  const Case cases[] = {
      {"body", "body", 0640, PrivateStorage},
      {"body", "body", 0604, PrivateStorage},
      {"body!", "body", 0600, Size},
      {"bodx", "body", 0600, UpdateError(ArtifactError::hash())},
  };
  for (const auto& c : cases) {
    PackageCase package(c.bytes, c.signed_bytes, c.mode);
    auto inspected = inspect_package(std::move(package.fd), package.release, ::geteuid());
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error(), c.expected) << c.bytes << " " << std::oct << c.mode;
  }
  PackageCase package("body", "body");
  // The file itself is in order here; only the expected owner differs.
  EXPECT_EQ(inspect_package(std::move(package.fd), package.release, ::geteuid() + 1).error(),
            UpdateError(PrivateStorage));
}

TEST(PackageInspection, DigestPassCountsAgainstTheSignedSize) {
  // Three full blocks and a tail of 5 bytes, 196613 in all, so the digest has to join several
  // reads, the last of them short.
  std::string bytes(3 * kPackageReadBlock + 5, 'p');
  PackageCase package(bytes, bytes);
  EXPECT_EQ(package_digest(package.fd.get(), bytes.size()), sha256_of(bytes));
  ::lseek(package.fd.get(), 0, SEEK_SET);
  // Each pass leaves the offset at the end, hence the seek before the next one. One signed byte
  // too few is a size error, one too many a digest error.
  EXPECT_EQ(package_digest(package.fd.get(), bytes.size() - 1).error(), UpdateError(UpdateError::Kind::Size));
  ::lseek(package.fd.get(), 0, SEEK_SET);
  EXPECT_EQ(package_digest(package.fd.get(), bytes.size() + 1).error(), UpdateError(ArtifactError::hash()));
}

TEST(PackageSnapshot, SealedPrivateCopyAtOffsetZero) {
  std::string bytes(200000, 's');
  // A different last byte makes the digest sensitive to the end of the copy, not only to its
  // length.
  bytes[199999] = 'e';
  PackageCase package(bytes, bytes);
  ::lseek(package.fd.get(), 17, SEEK_SET);
  // The source was left at offset 17, so a matching digest below also proves that the snapshot
  // rewinds it first.
  auto snapshot = package_snapshot(std::move(package.fd), bytes.size());
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  struct stat st {};
  ASSERT_EQ(::fstat(snapshot->get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(::fcntl(snapshot->get(), F_GET_SEALS),
            F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  EXPECT_EQ(::lseek(snapshot->get(), 0, SEEK_CUR), 0);
  EXPECT_EQ(package_digest(snapshot->get(), bytes.size()), sha256_of(bytes));
  // The shrink seal must hold even for the descriptor that created the file.
  EXPECT_EQ(::ftruncate(snapshot->get(), 0), -1);

  // For 199999 the copy reaches 200000 bytes, one too many; for 200001 the source ends one byte
  // short.
  for (size_t claimed : {bytes.size() - 1, bytes.size() + 1}) {
    PackageCase other(bytes, bytes);
    EXPECT_EQ(error_text(package_snapshot(std::move(other.fd), claimed)), "package snapshot size changed");
  }
}

}  // namespace
}  // namespace corvanta::update
