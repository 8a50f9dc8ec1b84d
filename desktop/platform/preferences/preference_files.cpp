/*
 * Loads and stores the viewer preferences as one JSON object in a private directory. Callers open
 * the directory first and pass its descriptor on, and the file is then reached relative to it.
 * Reading checks the opened file, bounds its size and parses it into a map. Saving takes two
 * calls: `serialize_viewer_preferences` enforces the size limit, and `write_viewer_preferences`
 * replaces the file through a temporary one without looking at the bytes.
 */
#include "desktop/platform/preferences/preference_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

#include "core/config/private_dir.hpp"

namespace corvanta::viewer {

namespace {

const std::string kFileName(kViewerPreferencesFile);

IoError other(std::string_view text) { return IoError::other(std::string(text)); }

IoResult<OwnedFd> open_checked_dir(const std::filesystem::path& dir) {
  TRY(config::check_private_dir_owner(dir.native()));
  return config::open_private_dir(dir.native(), false);
}

std::string_view kind_name(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "boolean";
    case json::Kind::UInt:
    case json::Kind::Int: return "integer";
    case json::Kind::Float: return "floating point number";
    case json::Kind::String: return "string";
    case json::Kind::Array: return "array";
    case json::Kind::Object: return "object";
  }
  return "value";
}

// The reader keeps repeated names visible; in these files, as in any map, the
// last occurrence wins and the name counts once.
void keep_last_members(json::Value& value) {
  // Arrays are walked as well, so objects nested in them are also reduced.
  if (json::Array* items = value.as_array()) {
    for (json::Value& item : *items) keep_last_members(item);
    return;
  }
  json::Object* members = value.as_object();
  if (!members) return;
  json::Object unique;
  std::unordered_map<std::string, size_t> index;
  unique.reserve(members->size());
  for (auto& [name, member] : *members) {
    keep_last_members(member);
    // `index` maps a name to its place in `unique`. A repeat overwrites the value but keeps the
    // first position: {"a":1,"b":2,"a":3} becomes a=3, b=2.
    auto [slot, fresh] = index.try_emplace(name, unique.size());
    if (fresh) {
      unique.emplace_back(std::move(name), std::move(member));
    } else {
      unique[slot->second].second = std::move(member);
    }
  }
  *members = std::move(unique);
}

IoResult<SettingsMap> parse_preferences(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return io_fail(other(parsed.error().message));
  json::Object* members = parsed->as_object();
  if (!members) {
    return io_fail(other("invalid type: " + std::string(kind_name(*parsed)) +
                         ", expected a viewer settings object within the peer limit"));
  }
  SettingsMap map;
  for (auto& [name, member] : *members) {
    keep_last_members(member);
    // Repeats are settled before the limit is tested, so the limit counts distinct names and a
    // repeated one is still accepted when the map is full.
    auto found = map.find(name);
    if (found != map.end()) {
      found->second = std::move(member);
      continue;
    }
    if (map.size() >= kViewerPreferencesMemberLimit) return io_fail(other(kPeerLimitExceeded));
    map.emplace(std::move(name), std::move(member));
  }
  return map;
}

}  // namespace

IoResult<OwnedFd> open_global_preferences_dir(const std::filesystem::path& cache) { return open_checked_dir(cache); }

// Checks ownership from the outside in, `cache`, then `meshes`, then the instance directory, and
// stops at the first failure.
IoResult<OwnedFd> open_mesh_preferences_dir(const std::filesystem::path& cache, std::string_view instance) {
  TRY(config::check_private_dir_owner(cache.native()));
  TRY(config::check_private_dir_owner((cache / "meshes").native()));
  return open_checked_dir(cache / "meshes" / instance);
}

IoResult<SettingsMap> read_viewer_preferences(int dir) {
  // `O_NOFOLLOW` makes a symbolic link fail, and `O_NONBLOCK` keeps the open from hanging on a
  // FIFO before the type check below can reject it.
  OwnedFd file(::openat(dir, kFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    // No file yet means no preferences, which is not an error.
    if (errno == ENOENT) return SettingsMap{};
    return io_last();
  }
  struct stat st;
  // Examines the open descriptor and not the path, so the checks apply to the very file that is
  // read.
  if (::fstat(file.get(), &st) != 0) return io_last();
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 07777) != 0600 || st.st_uid != ::geteuid()) {
    return io_fail(IoError::denied(std::string(kNotOwnerPrivate)));
  }
  if (static_cast<uint64_t>(st.st_size) > kViewerPreferencesByteLimit) return io_fail(other(kFileOverLimit));

  std::string bytes;
  // One byte of room beyond the limit: filling it shows that the file grew after `fstat`, without
  // reading any further.
  bytes.resize(kViewerPreferencesByteLimit + 1);
  size_t used = 0;
  while (used < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  if (used > kViewerPreferencesByteLimit) return io_fail(other(kFileGrewOverLimit));
  bytes.resize(used);
  return parse_preferences(bytes);
}

IoResult<std::string> serialize_viewer_preferences(const SettingsMap& map) {
  // Written member by member so an oversized map stops growing the buffer early.
  std::string out = "{";
  for (const auto& [name, value] : map) {
    // Anything beyond the opening brace means a member has been written, so a comma is due.
    if (out.size() > 1) out += ',';
    out += json::quote(name);
    out += ':';
    out += json::write_sorted(value);
    // Reaching the limit is already too much here, because the closing brace still needs a byte.
    if (out.size() >= kViewerPreferencesByteLimit) return io_fail(other(kOutputOverLimit));
  }
  out += '}';
  if (out.size() > kViewerPreferencesByteLimit) return io_fail(other(kOutputOverLimit));
  return out;
}

IoResult<bool> settings_map_has_key(const SettingsMap& map, std::string_view key) {
  // Run for its size check alone; an oversized map gives an error instead of an answer.
  TRY(serialize_viewer_preferences(map));
  return map.contains(key);
}

IoResult<void> write_viewer_preferences(int dir, std::string_view bytes, const std::atomic<bool>& cancel) {
  // Together with the process id this gives each attempt in the process its own temporary name;
  // `O_EXCL` refuses one that already exists.
  static std::atomic<uint64_t> attempts{0};
  const std::string temp =
      ".viewer-" + std::to_string(::getpid()) + "-" + std::to_string(attempts.fetch_add(1, std::memory_order_relaxed));
  OwnedFd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return io_last();
  auto replace = [&]() -> IoResult<void> {
    if (auto written = write_all(file.get(), bytes); !written) return io_fail(IoError::os(written.error().code));
    // The contents must be on disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    if (::fsync(file.get()) != 0) return io_last();
    // The last point at which cancelling has an effect; once renamed, the new file stays.
    if (cancel.load()) return io_fail(IoError{EINTR, std::string(kGenerationCancelled)});
    if (::renameat(dir, temp.c_str(), dir, kFileName.c_str()) != 0) return io_last();
    return {};
  };
  // The steps sit in a lambda so that any failure among them passes through one cleanup, which
  // removes the temporary file and leaves the old preferences in place.
  auto replaced = replace();
  file.reset();
  if (!replaced) {
    ::unlinkat(dir, temp.c_str(), 0);
    return replaced;
  }
  // Makes the rename itself durable. If this fails an error is returned although the new file is
  // already in place.
  if (::fsync(dir) != 0) return io_last();
  return {};
}

}  // namespace corvanta::viewer
