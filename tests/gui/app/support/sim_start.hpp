#pragma once
// The application's real start-up over the stand-in daemon program, for
// window tests that run as the test user: a private HOME, meshes made there
// with the program's own commands, and the start-up worker's result for the
// window shell's pump.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::app::native::testing {

class SimHome {
 public:
  // The program from CORVANTA_SIM_PROGRAM; an empty path when it is unset.
  SimHome() : program_(std::getenv("CORVANTA_SIM_PROGRAM") ? std::getenv("CORVANTA_SIM_PROGRAM") : "") {
    home_ = dir_.path() / "home";
    std::filesystem::create_directory(home_);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& home() const { return home_; }
  const std::string& program() const { return program_; }

  // Runs the program with `args` in this HOME; true when it exits 0.
  bool run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw_argv;
    for (std::string& a : argv) raw_argv.push_back(a.data());
    raw_argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "HOME", home_.c_str(), TRUE);
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, raw_argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                  &status, nullptr);
    g_strfreev(env);
    return ran && g_spawn_check_wait_status(status, nullptr);
  }

  // The start-up worker's result for this HOME, as the application's own
  // start-up thread sends it to the pump; `program` in place of the
  // stand-in when given.
  startup::StartupResult start_up(std::optional<std::string> program = std::nullopt) const {
    auto env = [home = home_.string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    auto [sender, receiver] = workflow::make_channel<startup::StartupResult>();
    startup::startup_worker(std::move(sender), *platform::user_paths(env), program.value_or(program_));
    std::optional<startup::StartupResult> result = receiver.try_receive();
    if (!result) return std::unexpected(std::string("the start-up worker sent nothing"));
    return std::move(*result);
  }

 private:
  corvanta::testing::TempDir dir_;
  std::filesystem::path home_;
  std::string program_;
};

}  // namespace corvanta::app::native::testing
