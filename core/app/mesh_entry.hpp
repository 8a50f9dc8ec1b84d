#pragma once
// Building a mesh entry: the one place where a MeshEntry is made, from an
// instance's cached or default settings and its configuration.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app/app_model.hpp"
#include "core/app/first_join/first_join_files.hpp"
#include "core/base/expected.hpp"
#include "core/config/config_error.hpp"
#include "core/config/peer_block.hpp"

namespace corvanta::app {

// One instance's configuration as read for building, reloading or checking an entry.
struct LoadedInstance {
  config::BlockIdentity config;
  config::PeerSettings settings;
  std::optional<config::KeyFingerprint> identity;
  std::filesystem::path directory;
  config::MembershipStamp stamp;
  bool no_member_list = false;
};

// The membership record of what was read.
inline MembershipRecord membership_of(const LoadedInstance& loaded) {
  return MembershipRecord{loaded.identity, loaded.directory, loaded.stamp};
}

struct NoBlock {};
using LoadResult = std::variant<LoadedInstance, NoBlock>;

inline constexpr std::string_view kMembershipOperationCancelled = "The membership operation was cancelled.";

// Reads the instance's block into `settings`. Does not lock the model.
Expected<LoadResult, config::ConfigError> load_instance(const AppModel& model, std::string_view instance,
                                                        const config::PeerSettings& settings);

// True when a block without a mesh id has no members.bin, or is a legacy block with a mesh key.
bool decide_no_member_list(const config::BlockIdentity& identity, const std::filesystem::path& instance_dir);

std::optional<std::string> add_mesh_entry(AppModel& model, std::string_view instance,
                                          std::optional<config::PeerSettings> starting = std::nullopt);

std::optional<std::string> insert_mesh_entry(AppModel& model, std::string_view instance,
                                             const config::PeerSettings& starting,
                                             std::optional<LoadedInstance> loaded, const config::MeshCacheDir& cache,
                                             std::optional<OperationToken> expected);

// Stores `password` in the secret store under `key` and answers the entry's
// password_cache_state. Never call it with the state lock held.
PasswordCacheState password_cache_state_after_store(PasswordCache& cache, std::string_view password,
                                                    std::string_view key);

// Takes the configuration into the entry: identity, password (cached in the
// secret store), draft and loaded copy. Touches the secret store: never call
// it with the state lock held.
void apply_loaded_config(const ModelContext& context, MeshEntry& entry, const LoadedInstance& loaded);

// Where an entry's first-join files live and the membership they must belong
// to: copied under the state lock, so that the files are touched after it.
struct FirstJoinLocation {
  std::filesystem::path dir;
  std::string config_mesh_id;
};
inline FirstJoinLocation first_join_location(const MeshEntry& entry) {
  return FirstJoinLocation{entry.first_join_dir, entry.config_mesh_id};
}

// The pending first-join setup; one left by an earlier membership is deleted
// together with its FirstJoinShown marker. Never call it with the state lock held.
std::optional<PendingFirstJoinSetup> current_first_join_setup(const FirstJoinLocation& where);

// The instance's daemon link over the model's services, without an exit
// notification: insert_mesh_entry hands it the model's.
std::shared_ptr<DaemonLink> new_daemon_link(const AppModel& model, std::string_view instance);

}  // namespace corvanta::app
