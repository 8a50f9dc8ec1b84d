#pragma once
// The fixed layout below the data root ~/.corvanta that the application
// shares with the mesh daemon. The path builders do not check names: a name
// reaches them only after parse_instance_name accepted it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::config {

std::filesystem::path data_root(const std::filesystem::path& home);
std::filesystem::path config_file_path(const std::filesystem::path& home);
std::filesystem::path instances_root(const std::filesystem::path& home);
std::filesystem::path instance_dir(const std::filesystem::path& home, std::string_view instance);
std::filesystem::path control_socket_path(const std::filesystem::path& home, std::string_view instance);
std::filesystem::path state_db_path(const std::filesystem::path& home, std::string_view instance);

// The directory holding the configuration file (empty when it has none),
// then "peer" and the name. Equals instance_dir for the standard path.
std::filesystem::path peer_subdir_path(const std::filesystem::path& config_path, std::string_view name);

// True when the instance directory holds enrollment-intent.json or
// owner-enrollment-intent.json; any failure counts as absent.
bool has_enrollment_intent(const std::filesystem::path& home, std::string_view instance);

// Names of the instance directories that carry an enrollment intent, in
// ascending byte order. Unreadable entries and non-UTF-8 names are skipped.
std::vector<std::string> list_instance_dirs(const std::filesystem::path& home);

// What the file system reports for one file: absent, or its size and
// modification time (unknown when the file system gives none).
struct FileState {
  struct Present {
    uint64_t size = 0;
    std::optional<std::chrono::nanoseconds> modified;  // since the Unix epoch
    friend bool operator==(const Present&, const Present&) = default;
  };
  std::optional<Present> present;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// members.bin, members.bin.backup, members-staging/members.bin,
// members-staging/members.bin.backup, then the configuration file.
struct MembershipStamp {
  std::vector<FileState> files;
  friend bool operator==(const MembershipStamp&, const MembershipStamp&) = default;
};

MembershipStamp membership_stamp(const std::filesystem::path& instance_dir,
                                 const std::filesystem::path& config_path);

}  // namespace corvanta::config
