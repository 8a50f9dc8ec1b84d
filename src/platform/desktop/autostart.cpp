/*
 * Turns launch at login on or off by writing or removing a desktop entry in the user's autostart
 * directory, and reports whether it is there. Changes from both the setting and the uninstaller
 * end in write_autostart_entry, which opens the directory, checks who may write to it and then
 * works through that same descriptor. The executable path is checked first and then escaped, since
 * the checks reject what escaping does not handle.
 */
#include "src/platform/desktop/autostart.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/config/private_dir.hpp"

namespace corvanta::platform::desktop {
namespace {

constexpr std::string_view kEntryName = "corvanta.desktop";
constexpr size_t kEntryLimit = 16384;

// Looks up a name by id with the reentrant calls, growing the buffer as asked.
template <typename Record, typename Lookup>
std::optional<Record> lookup_record(Lookup lookup, std::vector<char>& buffer) {
  Record record{};
  Record* result = nullptr;
  buffer.resize(1024);
  for (;;) {
    int rc = lookup(&record, buffer.data(), buffer.size(), &result);
    // The buffer doubles from 1024 bytes up to 1 MiB; if that is still too small, the lookup gives
    // up with nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown id is reported as success with a null result, so both have to be tested.
    if (rc != 0 || !result) return std::nullopt;
    return record;
  }
}

// A group-writable directory is only safe when the group is the user's own
// per-user group: the process's group, named like the user, with no members.
bool is_per_user_group(gid_t group) {
  if (group != getegid()) return false;
  // Two buffers, because a shared one would overwrite the user's name while the group is looked
  // up.
  std::vector<char> user_buffer, group_buffer;
  auto user = lookup_record<passwd>(
      [](passwd* r, char* b, size_t n, passwd** out) { return getpwuid_r(geteuid(), r, b, n, out); }, user_buffer);
  auto entry = lookup_record<struct group>(
      [group](struct group* r, char* b, size_t n, struct group** out) { return getgrgid_r(group, r, b, n, out); },
      group_buffer);
  if (!user || !entry || !user->pw_name || !entry->gr_name) return false;
  bool no_members = !entry->gr_mem || !entry->gr_mem[0];
  return std::string_view(entry->gr_name) == user->pw_name && no_members;
}

IoResult<void> check_executable(std::string_view executable) {
  if (!utf8::is_valid(executable)) return io_fail(IoError::other("non-UTF8 executable"));
  if (!executable.starts_with('/') || executable.find('=') != std::string_view::npos)
    return io_fail(IoError::other("invalid executable"));
  // Control characters are C0, DEL and the C1 range U+0080..U+009F (encoded C2 80..C2 9F).
  for (size_t i = 0; i < executable.size(); ++i) {
    auto c = static_cast<unsigned char>(executable[i]);
    // U+0085 is the bytes C2 85 and is refused, while C2 A9 passes. The UTF-8 check above
    // guarantees that C2 is a lead byte here, not the tail of another character.
    bool c1 = c == 0xC2 && i + 1 < executable.size() && static_cast<unsigned char>(executable[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(executable[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return io_fail(IoError::other("invalid executable"));
  }
  return {};
}

}  // namespace

// Escaping has two layers: the entry file's string rules turn each double backslash into one, and
// the Exec quoting then reads that one as the escape. So $ becomes \\$ and a single backslash
// becomes four. A percent sign is doubled because it would otherwise start a field code.
std::string quote_exec_path(std::string_view executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    switch (c) {
      case '"':
      case '$':
      case '`':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string autostart_entry_text(std::string_view executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvanta\n"
         "Exec=" +
         quote_exec_path(executable) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

IoResult<std::string> xdg_config_home(const EnvLookup& env) {
  UserPaths paths = TRY(user_paths(env));
  std::filesystem::path parent = paths.config.parent_path();
  // A relative path of one component has an empty parent, and the root is its own parent; neither
  // yields a base directory.
  if (parent.empty() || parent == paths.config) return io_fail(IoError::other("no XDG config home"));
  return parent.string();
}

IoResult<bool> launch_at_login_enabled(const EnvLookup& env) {
  std::string home = TRY(xdg_config_home(env));
  // Only a regular file (or a link to one) is an entry: anything else at its
  // name starts nothing at login.
  struct stat info {};
  // Any failure of stat, not just a missing entry, reads as disabled; errors come only from
  // finding the config home.
  if (::stat((home + "/autostart/" + std::string(kEntryName)).c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode);
}

IoResult<void> set_launch_at_login(bool enabled, const EnvLookup& env) {
  std::string home = TRY(xdg_config_home(env));
  std::error_code error;
  // The link is read even when disabling, so a failure here also stops a removal.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return io_fail(IoError::os(error.value()));
  return write_autostart_entry(home, executable.string(), enabled);
}

IoResult<void> write_autostart_entry(std::string_view config_home, std::string_view executable, bool enabled) {
  std::string directory = (std::filesystem::path(config_home) / "autostart").string();
  OwnedFd dir = TRY(config::open_private_dir(directory, /*create=*/true));
  struct stat info {};
  // Checking the open descriptor instead of the path ties the answer to the very directory that is
  // changed below.
  if (fstat(dir.get(), &info) != 0) return io_last();
  bool owned = info.st_uid == geteuid();
  bool other_writable = (info.st_mode & S_IWOTH) != 0;
  bool group_writable = (info.st_mode & S_IWGRP) != 0;
  if (!owned || other_writable || (group_writable && !is_per_user_group(info.st_gid)))
    return io_fail(IoError::denied("unsafe integration directory"));

  // Removal comes before the executable check, so an entry can be removed whatever path is passed.
  if (!enabled) return config::remove_private_file_at(dir.get(), kEntryName);
  TRY(check_executable(executable));
  return config::replace_private_file_at(dir.get(), kEntryName, autostart_entry_text(executable), kEntryLimit);
}

std::optional<std::string> remove_login_item(std::string_view config_home, std::string_view executable) {
  std::string entry = (std::filesystem::path(config_home) / "autostart" / kEntryName).string();
  struct stat info {};
  // lstat does not follow links, so a dangling link still counts as an entry to remove. Returning
  // early also matters because write_autostart_entry would create a missing directory.
  if (::lstat(entry.c_str(), &info) != 0) return std::nullopt;
  auto removed = write_autostart_entry(config_home, executable, false);
  if (!removed) return removed.error().text();
  return std::nullopt;
}

}  // namespace corvanta::platform::desktop
