/*
 * Builds the paths below the data root and answers questions about what is on disk there. The path
 * builders are chained, so moving data_root or instances_root moves everything derived from them.
 * The disk queries return no errors: a failure reads as absent or shortens the list.
 */
#include "core/config/layout.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/base/utf8.hpp"

namespace corvanta::config {

namespace fs = std::filesystem;

fs::path data_root(const fs::path& home) { return home / ".corvanta"; }

fs::path config_file_path(const fs::path& home) { return data_root(home) / "config.toml"; }

fs::path instances_root(const fs::path& home) { return data_root(home) / "peer"; }

fs::path instance_dir(const fs::path& home, std::string_view instance) {
  // Joining an absolute path replaces what stands before it, so a name starting with "/" would
  // leave the root entirely.
  return instances_root(home) / instance;
}

fs::path control_socket_path(const fs::path& home, std::string_view instance) {
  return instance_dir(home, instance) / "control.sock";
}

fs::path state_db_path(const fs::path& home, std::string_view instance) {
  return instance_dir(home, instance) / "state.db";
}

fs::path peer_subdir_path(const fs::path& config_path, std::string_view name) {
  return config_path.parent_path() / "peer" / name;
}

bool has_enrollment_intent(const fs::path& home, std::string_view instance) {
  fs::path dir = instance_dir(home, instance);
  struct stat st;
  // Only existence counts; the content is not read. stat follows links, so a dangling one counts
  // as absent.
  return ::stat((dir / "enrollment-intent.json").c_str(), &st) == 0 ||
         ::stat((dir / "owner-enrollment-intent.json").c_str(), &st) == 0;
}

std::vector<std::string> list_instance_dirs(const fs::path& home) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(instances_root(home), ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failed step ends the listing and keeps the names found so far.
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!utf8::is_valid(name)) continue;
    if (has_enrollment_intent(home, name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified. Bytes compare as unsigned, so "B" (0x42) sorts before "a"
  // (0x61).
  std::ranges::sort(names);
  return names;
}

namespace {

FileState file_state(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  FileState::Present present{.size = static_cast<uint64_t>(st.st_size)};
  present.modified = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileState{present};
}

}  // namespace

MembershipStamp membership_stamp(const fs::path& instance_dir, const fs::path& config_path) {
  MembershipStamp stamp;
  // Stamps compare position by position, so the order is fixed and an absent file still takes its
  // place in the list.
  for (const char* rel : {"members.bin", "members.bin.backup", "members-staging/members.bin",
                          "members-staging/members.bin.backup"}) {
    stamp.files.push_back(file_state(instance_dir / rel));
  }
  stamp.files.push_back(file_state(config_path));
  return stamp;
}

}  // namespace corvanta::config
