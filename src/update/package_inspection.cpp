/*
 * Verifies an open package file, has the system's package tool read its metadata, and makes sealed
 * copies. inspect_package goes from file attributes through size and digest to the tool and stops
 * at the first failure, so the tool is not run on bytes whose digest differs from the release.
 * run_package_tool holds the tool to one deadline and an output cap. Hashing and copying move the
 * descriptor's offset, so the code seeks to the start before such a pass and again before handing
 * a file on.
 */
#include "src/update/package_inspection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/base/utf8.hpp"
#include "core/update/package_metadata.hpp"
#include "src/platform/process/spawn.hpp"

namespace corvanta::update {
namespace {

using platform::Command;
using platform::OwnedChild;

// Shared by a timeout and a bad exit, so a caller cannot tell the two apart by the text.
constexpr auto kInspectionFailed = "native package inspection failed";

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
};

// The path sits where each tool expects it. A value outside the enum gives an empty program name,
// which check_root_owned_tool then fails to open.
ToolCommand tool_command(PackageFormat format, const std::string& path) {
  switch (format) {
    case PackageFormat::deb:
      return {"/usr/bin/dpkg-deb", {"--field", path, "Package", "Version", "Architecture"}};
    case PackageFormat::rpm:
      return {"/usr/bin/rpm", {"-qp", "--queryformat", "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{ARCH}\n", path}};
    case PackageFormat::arch:
      return {"/usr/bin/bsdtar", {"-xOf", path, ".PKGINFO"}};
  }
  return {};
}

std::unexpected<UpdateError> refused(UpdateError::Kind kind) { return std::unexpected(UpdateError(kind)); }

// The deadline follows the clock from the limits while poll sleeps in real time, so a sleep is cut
// to one second before that clock is read again. With 60 s left this gives 1000, with 300 ms left
// 300.
int poll_timeout(const Deadline& deadline) { return std::min(deadline.remaining_ms(), 1000); }

// Waits for the tool to end within the deadline; false when time ran out.
IoResult<bool> wait_for_exit(OwnedChild& child, const Deadline& deadline, int& wait_status) {
  // A pidfd turns readable when its process ends, which lets poll wait for the exit and the time
  // limit at once.
  OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  if (!pidfd) return io_last();
  while (true) {
    // Reaping comes before the deadline check, so a tool that has already ended counts as ended
    // even if time has just run out.
    auto reaped = TRY(child.reap_child());
    if (auto* ended = std::get_if<platform::Ended>(&reaped)) {
      wait_status = ended->wait_status;
      return true;
    }
    if (deadline.expired()) return false;
    pollfd ready{pidfd.get(), POLLIN, 0};
    if (::poll(&ready, 1, poll_timeout(deadline)) < 0 && errno != EINTR) return io_last();
  }
}

// A plain copy, for file systems between which the in-kernel copy fails.
IoResult<uint64_t> copy_plainly(int from, int to, uint64_t limit) {
  std::array<char, kPackageReadBlock> buffer;
  uint64_t copied = 0;
  while (copied < limit) {
    // The last read is cut to what is left of the limit, so no more than limit bytes are consumed
    // or written.
    ssize_t got = ::read(from, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - copied)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    if (got == 0) break;
    auto written = write_all(to, std::string_view(buffer.data(), static_cast<size_t>(got)));
    if (!written) return io_fail(IoError::os(written.error().code));
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

IoResult<uint64_t> copy_bounded(int from, int to, uint64_t limit) {
  uint64_t copied = 0;
  while (copied < limit) {
    // Null offsets make the kernel use and advance the descriptors' own positions, which the
    // fallback below relies on.
    ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(std::min<uint64_t>(limit - copied, 1 << 30)), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The plain copy resumes where the kernel stopped and gets only the rest of the limit. If
      // 100 of 300 bytes were copied, it may copy 200 more, and the sum is returned.
      if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
        return copied + TRY(copy_plainly(from, to, limit - copied));
      return io_last();
    }
    // The source ended before the limit; the caller sees this from the smaller count.
    if (got == 0) break;
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

}  // namespace

// Uses our own pid because /proc/self would mean whichever process opens the path. The path works
// only while fd stays open here.
std::string proc_fd_path(int fd) { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd); }

IoResult<void> check_root_owned_tool(const std::string& program) {
  OwnedFd fd(::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return io_last();
  struct stat st {};
  // Examines the opened file rather than the path, so the type, mode and owner all describe one
  // file.
  if (::fstat(fd.get(), &st) != 0) return io_last();
  // A root-owned 0755 file passes; 0775 fails on the group write bit and 0644 on the missing
  // execute bits.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 || (st.st_mode & 0022) != 0 || st.st_uid != 0)
    return io_fail(IoError::other("native package tool is not root-owned and immutable to users"));
  return {};
}

IoResult<std::string> run_package_tool(const std::string& program, const std::vector<std::string>& args,
                                       const PackageToolLimits& limits) {
  TRY(check_root_owned_tool(program));
  Command command;
  command.program = program;
  command.args = args;
  command.set_env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  command.exact_env = true;
  command.stdin_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Null;
  // Starts before the spawn and covers both reading the output and waiting for the exit, so the
  // two phases share one limit.
  Deadline deadline(*limits.clock, limits.time_limit);
  OwnedChild child = TRY(platform::spawn(command));
  OwnedFd out = child.take_stdout();

  // Dropping `child` on any early return kills the tool's whole group.
  std::string output;
  std::array<char, 4096> buffer;
  while (true) {
    if (deadline.expired()) return io_fail(IoError::other(kInspectionFailed));
    pollfd ready{out.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, poll_timeout(deadline));
    if (polled < 0 && errno != EINTR) return io_last();
    // Covers a timed-out poll and an interrupted one; both go back to the deadline check.
    if (polled <= 0) continue;
    // Asks for up to one byte more than the cap, so that too much output can be told from exactly
    // enough. With 16384 bytes held, want is 1, and one more byte trips the check below. Since
    // want never reaches 0, a read of 0 means end of output.
    size_t want = std::min(buffer.size(), kToolOutputLimit + 1 - output.size());
    ssize_t got = ::read(out.get(), buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    if (got == 0) break;
    output.append(buffer.data(), static_cast<size_t>(got));
    if (output.size() > kToolOutputLimit) return io_fail(IoError::other("native metadata exceeds cap"));
  }
  int wait_status = 0;
  // A tool can close its output and keep running, so the end of the stream is not taken as its
  // exit. Output that looks complete is still refused when the exit code is not 0.
  if (!TRY(wait_for_exit(child, deadline, wait_status)) || platform::exit_code_of(wait_status) != 0)
    return io_fail(IoError::other(kInspectionFailed));
  if (!utf8::is_valid(output)) return io_fail(IoError{EILSEQ, "stream did not contain valid UTF-8"});
  return output;
}

Expected<Sha256, UpdateError> package_digest(int fd, uint64_t signed_size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return refused(UpdateError::Kind::PrivateStorage);
  auto buffer = std::make_unique<std::array<unsigned char, kPackageReadBlock>>();
  uint64_t count = 0;
  while (true) {
    ssize_t got = ::read(fd, buffer->data(), buffer->size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return refused(UpdateError::Kind::PrivateStorage);
    }
    if (got == 0) break;
    count += static_cast<uint64_t>(got);
    // Checked for each block, so a file that keeps growing is dropped soon after it passes the
    // signed size instead of being read to its end.
    if (count > signed_size) return refused(UpdateError::Kind::Size);
    EVP_DigestUpdate(context.get(), buffer->data(), static_cast<size_t>(got));
  }
  Sha256 digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  if (count != signed_size) return std::unexpected(UpdateError(ArtifactError::hash()));
  return digest;
}

Expected<InspectedPackage, UpdateError> inspect_package(OwnedFd package, const Release& release,
                                                        uint32_t owner, const PackageToolLimits& limits) {
  struct stat st {};
  if (::fstat(package.get(), &st) != 0) return refused(UpdateError::Kind::PrivateStorage);
  // Any permission bit for group or others is refused, so 0600 passes and 0640 does not.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0077) != 0 || st.st_uid != owner)
    return refused(UpdateError::Kind::PrivateStorage);
  // A cheap refusal before hashing. package_digest counts the bytes again, because the file could
  // change after the fstat.
  if (static_cast<uint64_t>(st.st_size) != release.artifact.size) return refused(UpdateError::Kind::Size);
  if (::lseek(package.get(), 0, SEEK_SET) != 0) return refused(UpdateError::Kind::PrivateStorage);
  Sha256 digest = TRY(package_digest(package.get(), release.artifact.size));
  if (digest != release.artifact.sha256) return std::unexpected(UpdateError(ArtifactError::hash()));

  ToolCommand tool = tool_command(release.target.format, proc_fd_path(package.get()));
  auto output = run_package_tool(tool.program, tool.args, limits);
  // Every failure of the tool, a timeout included, becomes Target, and its text is dropped.
  if (!output) return refused(UpdateError::Kind::Target);
  std::string version = TRY(package_version_from_tool_output(release.target.format, *output));
  // Hashing left the offset at the end, and the result promises a file at offset 0.
  if (::lseek(package.get(), 0, SEEK_SET) != 0) return refused(UpdateError::Kind::PrivateStorage);
  return InspectedPackage{
      .target = Target{"linux", Architecture::x86_64, release.target.format},
      .version = std::move(version),
      .device = static_cast<uint64_t>(st.st_dev),
      .inode = static_cast<uint64_t>(st.st_ino),
      .owner = owner,
      .size = release.artifact.size,
      .sha256 = digest,
      .file = std::move(package),
  };
}

IoResult<OwnedFd> package_snapshot(OwnedFd package, uint64_t size) {
  OwnedFd memory(::memfd_create("corvanta-package", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory) return io_last();
  if (::lseek(package.get(), 0, SEEK_SET) != 0) return io_last();
  // Asking for one byte more than expected exposes a file that is too long. With a limit of size
  // alone, a longer file would be cut to the expected length and pass the comparison below.
  uint64_t copied = TRY(copy_bounded(package.get(), memory.get(), size + 1));
  package.reset();
  if (copied != size) return io_fail(IoError::other("package snapshot size changed"));
  if (::fchmod(memory.get(), 0600) != 0) return io_last();
  // Sealing has to follow the copy and the size check, since nothing can be written afterwards.
  // F_SEAL_SEAL also fixes the set of seals itself.
  if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
    return io_last();
  // The copy left the offset at the end, where a reader of this descriptor would find nothing.
  if (::lseek(memory.get(), 0, SEEK_SET) != 0) return io_last();
  return memory;
}

}  // namespace corvanta::update
