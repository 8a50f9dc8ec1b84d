/*
 * Turns a home directory and an instance name into the daemon's file paths, and creates, writes
 * and reads what lies there. A caller checks the name, builds the path set from it and has the
 * directories made before it writes into them. Writes go through a temporary beside the target, so
 * a reader meets the old content or the new. Failures come back as text naming the path, and no
 * state is kept between calls.
 */
#include "sim/mesh/sim_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"

namespace corvanta::sim {

// The ranges are spelled out so the locale has no say in what passes. With "/" excluded, an
// accepted name is a single path component; "a..b" passes because dots matter only when they are
// the whole name.
bool valid_instance_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Expected<std::string, std::string> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME fails here as well, since its first character is the terminating null.
  if (home == nullptr || home[0] != '/') return fail("absolute HOME required");
  return std::string(home);
}

// Plain concatenation with no check of its own, so `instance` must have passed valid_instance_name
// first. Home "/home/u" with instance "demo" gives "/home/u/.corvanta/peer/demo/control.sock".
InstancePaths instance_paths(const std::string& home, const std::string& instance) {
  InstancePaths p;
  p.root = home + "/.corvanta";
  p.config = p.root + "/config.toml";
  p.config_lock = p.config + ".lock";
  p.dir = p.root + "/peer/" + instance;
  p.socket = p.dir + "/control.sock";
  p.lock = p.dir + "/instance.lock";
  p.identity_key = p.dir + "/identity.key";
  p.noise_key = p.dir + "/noise_static.key";
  p.members = p.dir + "/members.bin";
  p.members_backup = p.dir + "/members.bin.backup";
  p.state_db = p.dir + "/state.db";
  p.enrollment = p.dir + "/enrollment.json";
  return p;
}

Expected<void, std::string> ensure_private_dir(const std::string& path) {
  // Creating first and inspecting afterwards leaves no gap between a check and the creation.
  // EEXIST goes on to the checks below, because the existing entry may be something other than a
  // directory.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("create " + path + ": " + os_error_text(errno));
  }
  struct stat st{};
  // lstat reports a symbolic link as itself, so a link to a directory fails the next check and is
  // not followed.
  if (::lstat(path.c_str(), &st) != 0) return fail("stat " + path + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(path + " is not a directory");
  if (st.st_uid != ::geteuid()) return fail(path + " belongs to another user");
  // The mask takes in the set-id and sticky bits too, so 0755 and 02700 both lead to the chmod.
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return fail("chmod " + path + ": " + os_error_text(errno));
  }
  return {};
}

// Parents come before children because mkdir creates one level at a time. The home directory
// itself must already exist.
Expected<void, std::string> ensure_instance_dir(const InstancePaths& paths) {
  TRY(ensure_private_dir(paths.root));
  TRY(ensure_private_dir(paths.root + "/peer"));
  TRY(ensure_private_dir(paths.dir));
  return {};
}

Expected<void, std::string> write_private_atomic(const std::string& path, std::string_view bytes) {
  auto slash = path.rfind('/');
  // A target of "/x" gives an empty directory part, and the temporary still lands in the root as
  // "/.x.tmp<number>".
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device random;
  // The temporary shares the target's directory because rename cannot cross file systems.
  std::string temp = dir + "/." + name + ".tmp" + std::to_string(random());
  // O_EXCL makes a clash of temporary names an error, so two writers never share one file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("create " + temp + ": " + os_error_text(errno));
  auto written = write_all(fd, bytes);
  // Some file systems report a failed write at close, so this result counts as much as the write's
  // own.
  int close_result = ::close(fd);
  if (!written || close_result != 0) {
    ::unlink(temp.c_str());
    return fail("write " + temp + ": " + (written ? os_error_text(errno) : written.error().text()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved at once, because the unlink that follows may overwrite errno.
    int error = errno;
    ::unlink(temp.c_str());
    return fail("rename " + path + ": " + os_error_text(error));
  }
  return {};
}

// A missing file is a success with an empty optional, while an empty file gives an empty string. A
// longer file is cut without notice: with a limit of 5000, two full reads collect 8192 bytes and
// the first 5000 are returned.
Expected<std::optional<std::string>, std::string> read_small_file(const std::string& path,
                                                                        std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("open " + path + ": " + os_error_text(errno));
  }
  std::string out;
  char buffer[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail("read " + path + ": " + os_error_text(error));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > limit) out.resize(limit);
  return std::optional<std::string>(std::move(out));
}

// Follows links, so a dangling link counts as missing, as does a path that stat cannot reach for
// another reason.
bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace corvanta::sim
