#include "core/config/private_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/utf8.hpp"

namespace corvanta::config {

namespace fs = std::filesystem;

namespace {

std::unexpected<IoError> unsafe() { return io_fail(IoError::denied(std::string(kUnsafePrivateDir))); }

bool root_owned_and_closed(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

// A file name within one directory: no separators, no dot entries.
IoResult<void> check_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return io_fail(IoError{EINVAL, "invalid filename"});
  }
  if (name.find('\0') != std::string_view::npos) return io_fail(IoError{EINVAL, "NUL path"});
  return {};
}

IoResult<struct stat> stat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return io_last();
  return st;
}

IoResult<struct stat> stat_entry(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_last();
  return st;
}

IoResult<OwnedFd> open_child_dir(int parent, const std::string& name, bool create, bool trust) {
  auto open_nofollow = [&] { return OwnedFd(::openat(parent, name.c_str(), kPrivateDirOpenFlags)); };
  OwnedFd child = open_nofollow();
  if (child) return child;
  int error = errno;
  if (error == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return io_last();
    child = open_nofollow();
    if (!child) return io_last();
    return child;
  }
  auto entry = stat_entry(parent, name);
  if (entry && S_ISLNK(entry->st_mode)) {
    auto parent_st = stat_fd(parent);
    if (trust && parent_st && root_owned_and_closed(*parent_st) && entry->st_uid == 0) {
      OwnedFd followed(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!followed) return io_last();
      return followed;
    }
    return unsafe();
  }
  return io_fail(IoError::os(error));
}

IoResult<void> record_dir_link(PrivateDir& dir, OwnedFd parent, const std::string& name, int child,
                               bool trust) {
  auto entry = stat_entry(parent.get(), name);
  auto child_st = stat_fd(child);
  if (!entry || !child_st) return unsafe();
  if (S_ISDIR(entry->st_mode)) {
    if (entry->st_dev != child_st->st_dev || entry->st_ino != child_st->st_ino) return unsafe();
  } else if (S_ISLNK(entry->st_mode)) {
    auto parent_st = stat_fd(parent.get());
    if (!trust || !parent_st || !root_owned_and_closed(*parent_st) || entry->st_uid != 0) return unsafe();
  } else {
    return unsafe();
  }
  dir.links.push_back(DirLink{name, *entry, std::move(parent)});
  return {};
}

// The canonical form of HOME when it is set and absolute and `base` lies
// under it, with the components of `base` below it.
struct HomeAnchor {
  fs::path canonical;
  std::vector<std::string> below;
};

std::optional<HomeAnchor> home_anchor(const fs::path& base) {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  auto home_parts = private_path_components(home);
  auto base_parts = private_path_components(base);
  if (!home_parts || !base_parts || home_parts->size() > base_parts->size()) return std::nullopt;
  if (!std::equal(home_parts->begin(), home_parts->end(), base_parts->begin())) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(home, nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return HomeAnchor{resolved.get(), {base_parts->begin() + static_cast<long>(home_parts->size()),
                                     base_parts->end()}};
}

void wipe(std::string& bytes) {
  bytes.resize(bytes.capacity());
  ::explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

IoResult<std::vector<std::string>> private_path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == "/" || text == ".") continue;
    if (text == "..") return unsafe();
    parts.push_back(text);
  }
  return parts;
}

IoResult<PrivateDir> open_private_tree(const fs::path& base_in, const fs::path& rel, bool create) {
  if (rel.is_absolute()) return unsafe();
  auto rel_parts = TRY(private_path_components(rel));
  fs::path base = base_in;
  if (base.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return io_fail(IoError::os(ec.value()));
    base = cwd / base;
  }
  const uid_t user = ::geteuid();
  PrivateDir dir;
  OwnedFd current;
  std::vector<std::string> walk;
  bool enforcing;
  if (auto anchor = home_anchor(base)) {
    current = OwnedFd(::open(anchor->canonical.c_str(), kPrivateDirOpenFlags));
    if (!current) return io_last();
    auto st = TRY(stat_fd(current.get()));
    if (st.st_uid != user) return unsafe();
    walk = std::move(anchor->below);
    enforcing = true;
  } else {
    current = OwnedFd(::open("/", kPrivateDirOpenFlags));
    if (!current) return io_last();
    walk = TRY(private_path_components(base));
    enforcing = false;
  }
  for (const std::string& name : walk) {
    bool trust = !enforcing;
    OwnedFd child = TRY(open_child_dir(current.get(), name, create, trust));
    auto st = TRY(stat_fd(child.get()));
    if (st.st_uid != 0) enforcing = true;
    if (enforcing && st.st_uid != user) return unsafe();
    TRY(record_dir_link(dir, std::move(current), name, child.get(), trust));
    current = std::move(child);
  }
  {
    auto st = TRY(stat_fd(current.get()));
    if (st.st_uid != user) return unsafe();
    if (create && ::fchmod(current.get(), 0700) != 0) return io_last();
  }
  for (const std::string& name : rel_parts) {
    OwnedFd child = TRY(open_child_dir(current.get(), name, create, false));
    auto st = TRY(stat_fd(child.get()));
    if (st.st_uid != user) return unsafe();
    if (create && ::fchmod(child.get(), 0700) != 0) return io_last();
    TRY(record_dir_link(dir, std::move(current), name, child.get(), false));
    current = std::move(child);
  }
  dir.fd = std::move(current);
  TRY(revalidate_private_dir(dir));
  return dir;
}

IoResult<void> revalidate_private_dir(const PrivateDir& dir) {
  auto st = stat_fd(dir.fd.get());
  if (!st || st->st_uid != ::geteuid()) return unsafe();
  for (const DirLink& link : dir.links) {
    auto entry = stat_entry(link.parent.get(), link.name);
    if (!entry || entry->st_uid != link.entry.st_uid || entry->st_dev != link.entry.st_dev ||
        entry->st_ino != link.entry.st_ino ||
        (entry->st_mode & S_IFMT) != (link.entry.st_mode & S_IFMT)) {
      return unsafe();
    }
  }
  return {};
}

IoResult<std::string> read_anchored_file(const PrivateDir& dir, std::string_view name_view,
                                         std::optional<size_t> bound) {
  TRY(check_entry_name(name_view));
  std::string name(name_view);
  TRY(revalidate_private_dir(dir));
  OwnedFd file(::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return io_last();
  auto st = TRY(stat_fd(file.get()));
  if (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) return unsafe();
  const IoError over_bound = IoError::other(std::string(kPrivateFileOverBound));
  if (bound && static_cast<uint64_t>(st.st_size) > *bound) return io_fail(over_bound);

  std::string bytes;
  auto fail_wiping = [&](IoError error) -> std::unexpected<IoError> {
    wipe(bytes);
    return io_fail(std::move(error));
  };
  const size_t limit = bound ? *bound + 1 : SIZE_MAX;
  bytes.reserve(std::min<size_t>(static_cast<size_t>(st.st_size) + 1, limit));
  char chunk[8192];
  while (bytes.size() < limit) {
    size_t want = std::min(sizeof chunk, limit - bytes.size());
    ssize_t got = ::read(file.get(), chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_wiping(IoError::last());
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  ::explicit_bzero(chunk, sizeof chunk);
  if (bound && bytes.size() > *bound) return fail_wiping(over_bound);

  auto again = stat_entry(dir.fd.get(), name);
  if (!again || again->st_dev != st.st_dev || again->st_ino != st.st_ino || !S_ISREG(again->st_mode)) {
    return fail_wiping(IoError::denied(std::string(kUnsafePrivateDir)));
  }
  if (auto valid = revalidate_private_dir(dir); !valid) return fail_wiping(valid.error());
  return bytes;
}

IoResult<void> write_anchored_file(const PrivateDir& dir, std::string_view name_view, std::string_view bytes) {
  TRY(check_entry_name(name_view));
  std::string name(name_view);
  TRY(revalidate_private_dir(dir));
  struct stat target;
  if (::fstatat(dir.fd.get(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (target.st_uid != ::geteuid()) return unsafe();
  } else if (errno != ENOENT) {
    return io_last();
  }
  TRY(replace_file_at(dir.fd.get(), name, {bytes}, kAnchoredWrite));
  return revalidate_private_dir(dir);
}

IoResult<void> remove_anchored_file(const PrivateDir& dir, std::string_view name_view) {
  TRY(check_entry_name(name_view));
  std::string name(name_view);
  TRY(revalidate_private_dir(dir));
  if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0) return io_last();
  if (::fsync(dir.fd.get()) != 0) return io_last();
  return {};
}

}  // namespace corvanta::config
