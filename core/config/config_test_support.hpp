#pragma once
// A private temporary directory with a config.toml for the configuration tests.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/testing/temp_dir.hpp"
#include "core/config/config_file.hpp"

namespace corvanta::config::testing {

class ConfigDir {
 public:
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path config_path() const { return root() / "config.toml"; }
  ConfigContext context(std::string instance = "home") const { return {config_path(), std::move(instance)}; }

  void write(const std::filesystem::path& path, std::string_view bytes) const {
    std::filesystem::create_directories(path.parent_path());
    corvanta::testing::write_file(path, std::string(bytes));
  }
  void write_config(std::string_view bytes) const { write(config_path(), bytes); }
  // Gives an instance a member list, so that a block without a mesh id may be edited.
  void add_member_list(const std::string& instance = "home") const {
    write(root() / "peer" / instance / "members.bin", "m");
  }

  // The empty text when the file is missing.
  static std::string read(const std::filesystem::path& path) {
    return corvanta::testing::read_file(path).value_or("");
  }
  std::string read_config() const { return read(config_path()); }

  static struct stat status(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info;
  }

 private:
  corvanta::testing::TempDir root_;
};

}  // namespace corvanta::config::testing
