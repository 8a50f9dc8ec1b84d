#pragma once
// What the uninstaller needs of the platform: finding the agent helper,
// running its uninstall command, removing the login item and starting a
// worker thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/update/uninstall_report.hpp"

namespace corvanta::update {

// The lowest helper version that understands the uninstall commands.
inline constexpr uint32_t kMinimumAgentHelperVersion = 272;

namespace helper_lookup {
struct Found {
  std::string path;
  uint32_t version = 0;
  friend bool operator==(const Found&, const Found&) = default;
};
struct Outdated {
  std::optional<uint32_t> version;
  friend bool operator==(const Outdated&, const Outdated&) = default;
};
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
}  // namespace helper_lookup
using AgentHelperLookup = std::variant<helper_lookup::Found, helper_lookup::Outdated, helper_lookup::NotFound>;

enum class UninstallMode : uint8_t { Remove, Force, Check };

class UninstallPlatform {
 public:
  virtual ~UninstallPlatform() = default;
  virtual AgentHelperLookup find_agent_helper() = 0;
  virtual AgentHelperRun run_agent_helper_uninstall(const std::string& helper_path, UninstallMode mode) = 0;
  // Nothing, or the error's text.
  virtual std::optional<std::string> remove_login_item() = 0;
  // Runs the task on a new detached thread; nothing, or the system's error text.
  virtual std::optional<std::string> spawn_uninstall_worker(std::function<void()> task) = 0;
};

}  // namespace corvanta::update
