#pragma once
// Loading the configured meshes at start-up and keeping the list in line
// with config.toml, which other programs may rewrite while we run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/base/expected.hpp"
#include "core/config/config_error.hpp"

namespace corvanta::app {

struct InstanceSummary {
  std::string name;
  std::string mesh_id;
  bool has_endpoints = false;
  friend bool operator==(const InstanceSummary&, const InstanceSummary&) = default;
};

inline constexpr std::string_view kLoadErrorPrefix = "The mesh configuration could not be read: ";
inline constexpr std::string_view kLegacyPrivilegedDaemon =
    "A legacy privileged daemon is running. Stop it with its matching administrator CLI before starting this mesh.";
inline constexpr auto kIdentityQueryBudget = std::chrono::seconds(4);

// One summary per block, in file order; a repeated name is taken at its first block.
Expected<std::vector<InstanceSummary>, config::ConfigError> list_instance_summaries(
    const std::filesystem::path& home);

std::vector<std::string> meshes_to_attach(const ModelState& state);

// Runs once; later calls return at once.
void load_model(AppModel& model);
void attach_mesh_at_load(AppModel& model, std::string_view mesh_id);
// Attaches the meshes a few at a time and returns when all are attached; once
// quitting has begun, no further mesh is attached.
void attach_meshes_at_load(AppModel& model, const std::vector<std::string>& mesh_ids);
// A daemon answers for the instance and is not a legacy privileged one.
bool daemon_answers(const AppModel& model, std::string_view instance);
bool open_pending_first_join(AppModel& model);

void refresh_mesh_list(AppModel& model);
// True while the instance still has no member list.
Expected<bool, config::ConfigError> recheck_member_list(const AppModel& model, std::string_view instance);

}  // namespace corvanta::app
