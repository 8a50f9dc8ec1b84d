#pragma once
// A private temporary directory with a config.toml for the configuration tests.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config/config_file.hpp"

namespace corvanta::config::testing {

class ConfigDir {
 public:
  ConfigDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-config-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~ConfigDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ConfigDir(const ConfigDir&) = delete;
  ConfigDir& operator=(const ConfigDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_path() const { return root_ / "config.toml"; }
  ConfigContext context(std::string instance = "home") const { return {config_path(), std::move(instance)}; }

  void write(const std::filesystem::path& path, std::string_view bytes) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void write_config(std::string_view bytes) const { write(config_path(), bytes); }
  // Gives an instance a member list, so that a block without a mesh id may be edited.
  void add_member_list(const std::string& instance = "home") const {
    write(root_ / "peer" / instance / "members.bin", "m");
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string read_config() const { return read(config_path()); }

  static struct stat status(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace corvanta::config::testing
