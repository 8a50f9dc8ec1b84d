#pragma once
// Runs the agent helper, a separate program that may sit in the user's data
// root: finds it, asks its version, runs its uninstall command. Every run is
// one child, below a reaper of ours that leads its process group, bounded by
// a time limit and a byte cap, and nothing of it is left running when the
// call returns, also what left the helper's group or session.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/exit_preparation.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/update/uninstall_platform.hpp"
#include "src/platform/process/spawn.hpp"

namespace corvanta::update {

struct AgentHelperLimits {
  std::chrono::milliseconds version_limit{2000};
  size_t version_cap = 64;
  std::chrono::milliseconds uninstall_limit{120000};
  size_t uninstall_cap = 1048576;
};

struct HelperCandidates {
  std::vector<std::string> paths;
  bool search_failed = false;
};

HelperCandidates locate_agent_helper(const std::filesystem::path& root);
void consider_helper_candidate(HelperCandidates& list, const std::string& path);
AgentHelperLookup choose_agent_helper(const HelperCandidates& candidates, const std::string& home,
                                      app::ExitPreparation& gate, const AgentHelperLimits& limits = {});
AgentHelperLookup find_agent_helper(const std::string& home, app::ExitPreparation& gate,
                                    const AgentHelperLimits& limits = {});

std::optional<uint32_t> parse_agent_helper_version(std::string_view bytes);
std::optional<uint32_t> agent_helper_version(const std::string& path, const std::string& home,
                                             app::ExitPreparation& gate, const AgentHelperLimits& limits = {});

std::vector<std::string> uninstall_arguments(UninstallMode mode);
AgentHelperRun agent_helper_uninstall(const std::string& path, UninstallMode mode, const std::string& home,
                                      app::ExitPreparation& gate, std::chrono::milliseconds limit, size_t cap);

// The command with the executable's descriptor it runs through.
struct PreparedHelper {
  OwnedFd executable;
  platform::Command command;
};
IoResult<PreparedHelper> spawn_agent_helper(const std::string& path, const std::vector<std::string>& arguments,
                                            const std::string& home);
AgentHelperRun wait_agent_helper(PreparedHelper prepared, std::chrono::milliseconds limit, size_t cap,
                                 app::ExitPreparation& gate);
// 0 end of output, 1 nothing available now, 2 sixteen chunks read and more may wait.
int read_agent_helper_output(int fd, std::string& buffer, size_t cap, bool& overflowed);

class LinuxUninstallPlatform final : public UninstallPlatform {
 public:
  LinuxUninstallPlatform(std::string home, std::string config_home, std::string executable,
                         std::shared_ptr<app::ExitPreparation> gate, AgentHelperLimits limits = {})
      : home_(std::move(home)),
        config_home_(std::move(config_home)),
        executable_(std::move(executable)),
        gate_(std::move(gate)),
        limits_(limits) {}

  AgentHelperLookup find_agent_helper() override;
  AgentHelperRun run_agent_helper_uninstall(const std::string& helper_path, UninstallMode mode) override;
  std::optional<std::string> remove_login_item() override;
  std::optional<std::string> spawn_uninstall_worker(std::function<void()> task) override;

 private:
  std::string home_;
  std::string config_home_;
  std::string executable_;
  std::shared_ptr<app::ExitPreparation> gate_;
  AgentHelperLimits limits_;
};

}  // namespace corvanta::update
