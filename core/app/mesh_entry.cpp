/*
 * Builds one mesh's entry from its configuration block, its starting settings and a pending
 * first-join draft, and appends it to the model's list. add_mesh_entry picks the starting settings
 * and reads the block through load_instance; insert_mesh_entry then assembles the entry as a local
 * object, with apply_loaded_config copying in what was read. File and secret-store work is done
 * before the final state update, and the checks that may still drop the entry are made inside it.
 * Functions returning an optional string answer nullopt when there is nothing to report and an
 * error text otherwise.
 */
#include "core/app/mesh_entry.hpp"

#include "core/app/first_join/first_join_files.hpp"
#include "core/app/lifecycle/daemon_exit.hpp"
#include "core/app/model_access.hpp"
#include "core/app/desktop_record.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/config_transaction.hpp"
#include "core/config/instance_name.hpp"
#include "core/config/layout.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::app {

// A true probe settles the answer whatever the block says. After a false one, a mesh id means
// there is a list, and a block without an id lacks it only if it has a mesh key: mesh_id "m1"
// gives false, an empty mesh_id with has_mesh_key set gives true.
bool decide_no_member_list(const config::BlockIdentity& identity, const std::filesystem::path& instance_dir) {
  if (config::probe_members_file(identity, instance_dir)) return true;
  if (!identity.mesh_id.empty()) return false;
  return identity.has_mesh_key;
}

// A missing block is an answer, not an error: NoBlock lets add_mesh_entry go on with the starting
// settings, while an invalid name or a failed read comes back as a ConfigError and no entry is
// built.
Expected<LoadResult, config::ConfigError> load_instance(const AppModel& model, std::string_view instance,
                                                        const config::PeerSettings& settings) {
  const ModelContext& context = model.context();
  if (!config::parse_instance_name(instance)) {
    return std::unexpected(config::ConfigError::invalid_instance(std::string(instance)));
  }
  config::ConfigContext config_context{config::config_file_path(context.home), std::string(instance)};
  // The block looked up is always this instance's, whatever a cached record says.
  config::PeerSettings record = settings;
  record.instance = std::string(instance);
  auto block = config::load_instance_config(config_context, record);
  if (!block) return std::unexpected(block.error());
  if (!*block) return NoBlock{};

  LoadedInstance loaded;
  loaded.config = std::move((*block)->first);
  loaded.settings = std::move((*block)->second);
  loaded.directory = config::instance_dir(context.home, instance);
  // The load succeeds without a fingerprint too; identity then stays empty, and so does the
  // identity in the membership record made from it.
  if (auto fingerprint = config::key_files_fingerprint(config_context)) loaded.identity = std::move(*fingerprint);
  loaded.stamp = config::membership_stamp(loaded.directory, config_context.config_path);
  loaded.no_member_list = decide_no_member_list(loaded.config, loaded.directory);
  return LoadResult{std::move(loaded)};
}

std::shared_ptr<DaemonLink> new_daemon_link(const AppModel& model, std::string_view instance) {
  const ModelContext& context = model.context();
  return new_daemon_link(std::string(instance), config::config_file_path(context.home), context.daemon_launcher,
                         context.control_transport, context.clock, context.exit_preparation);
}

// A store that reports success is read back, so the state reflects what the cache returns for the
// key rather than the mere success of the write. Locked and Unavailable are answered without that
// read.
PasswordCacheState password_cache_state_after_store(PasswordCache& cache, std::string_view password,
                                                    std::string_view key) {
  switch (cache.try_store_cached_password(password, key)) {
    case PasswordCacheStatus::Stored:
      break;
    case PasswordCacheStatus::Locked:
      return PasswordCacheState::Locked;
    case PasswordCacheStatus::Unavailable:
      return PasswordCacheState::Failed;
  }
  return cache.read_secret_item(key).kind;
}

void apply_loaded_config(const ModelContext& context, MeshEntry& entry, const LoadedInstance& loaded) {
  // Pending edits were made against the configuration being replaced, so they are dropped before
  // the new one is taken in.
  entry.settings.pending_password.reset();
  entry.settings.edited_rendezvous_endpoints.reset();
  entry.settings.edited_groups.clear();
  entry.config_mesh_id = loaded.config.mesh_id;
  entry.membership = membership_of(loaded);
  // Whoever still holds the old flag must see it turn false. The entry then gets a fresh flag;
  // setting the old one back to true would make the replaced configuration look current again.
  if (entry.config_current) entry.config_current->store(false);
  entry.config_current = std::make_shared<std::atomic<bool>>(true);
  entry.membership_changed = false;
  entry.block_stamp = next_block_stamp();
  std::string_view password = loaded.config.password.view();
  entry.settings.password_cache_state = password_cache_state_after_store(*context.password_cache, password, entry.id);
  // The entry keeps the password whatever the cache answered, so a locked secret store changes
  // only password_cache_state.
  entry.settings.stored_password = loaded.config.password;
  entry.settings.draft = loaded.settings;
  entry.settings.loaded = loaded.settings;
  entry.no_member_list = loaded.no_member_list;
}

// A pending first-join setup of this mesh; one of an earlier membership is deleted.
std::optional<PendingFirstJoinSetup> current_first_join_setup(const FirstJoinLocation& where) {
  auto setup = read_pending_first_join_setup(where.dir);
  if (!setup) return std::nullopt;
  // With no mesh id in the configuration there is nothing to compare, so the setup is kept.
  // Otherwise the ids must match: a setup for "m1" survives a configuration of "m1", but under
  // "m2" it is removed along with its marker.
  if (where.config_mesh_id.empty() || where.config_mesh_id == setup->mesh_id) return setup;
  remove_pending_first_join_setup(where.dir);
  log_first_join_failure("first-join marker not removed", set_marker_file(where.dir, kFirstJoinShownFile, false));
  return std::nullopt;
}

// The caller's settings come first, then the cached ones, then the defaults. They also serve as
// the base for reading the block, and they stand unchanged in the entry when there is no block.
std::optional<std::string> add_mesh_entry(AppModel& model, std::string_view instance,
                                          std::optional<config::PeerSettings> starting) {
  // Names come from config.toml and become paths: check them before any is built.
  if (!config::parse_instance_name(instance)) return config::ConfigError::invalid_instance(std::string(instance)).text();
  config::MeshCacheDir cache = config::mesh_cache_dir(model.context().cache_root, instance);
  if (!starting) starting = config::read_cached_peer_settings(cache);
  if (!starting) starting = config::default_peer_settings(instance);
  auto loaded = load_instance(model, instance, *starting);
  if (!loaded) return loaded.error().text();
  std::optional<LoadedInstance> instance_config;
  if (auto* found = std::get_if<LoadedInstance>(&*loaded)) instance_config = std::move(*found);
  return insert_mesh_entry(model, instance, *starting, std::move(instance_config), cache, std::nullopt);
}

std::optional<std::string> insert_mesh_entry(AppModel& model, std::string_view instance,
                                             const config::PeerSettings& starting,
                                             std::optional<LoadedInstance> loaded, const config::MeshCacheDir& cache,
                                             std::optional<OperationToken> expected) {
  const ModelContext& context = model.context();
  MeshEntry entry;
  entry.runtime.daemon_handle = new_daemon_link(model, instance);
  // The callback gets a weak reference because the model holds the entry and the entry holds this
  // link; an owning one would close a cycle.
  entry.runtime.daemon_handle->set_launch_callback(mesh_exit_notification(model.weak_model(), std::string(instance)));
  entry.runtime.status_reader = std::make_shared<Mutex<StatusReaderState>>();
  if (context.peer_name_sources) {
    entry.runtime.peer_name_source =
        context.peer_name_sources(config::instance_dir(context.home, instance) / kStateDbFile);
  }
  entry.runtime.daemon_context = std::make_shared<const DaemonContext>(DaemonContext{
      std::string(instance), config::control_socket_path(context.home, instance), context.control_transport});
  // The serial is drawn in an update of its own, so an entry that is dropped below still uses one
  // up and serials can have gaps.
  entry.operation.serial = update_state(model, [](ModelState& state) { return state.next_serial(); });

  entry.settings.draft = starting;
  entry.settings.loaded = starting;
  entry.id = std::string(instance);
  entry.paths = MeshPaths{cache, config::read_peer_order(cache)};
  entry.runtime.launched_fingerprint = config::read_launched_snapshot(cache);
  entry.runtime.stopped_by_user = config::is_stopped_by_user(cache);
  entry.first_join_dir = cache.dir;
  entry.config_current = std::make_shared<std::atomic<bool>>(true);
  if (loaded) apply_loaded_config(context, entry, *loaded);

  // This has to follow apply_loaded_config: the location carries config_mesh_id, and the draft
  // that the setup changes next would otherwise be overwritten by the loaded settings.
  entry.first_join_setup = current_first_join_setup(first_join_location(entry));
  if (const auto& setup = entry.first_join_setup; setup && setup->draft) {
    const FirstJoinLevels& levels = setup->draft->levels;
    // Only the draft takes the first-join levels. The loaded copy keeps the configured values, so
    // the two differ until the choice is saved.
    config::apply_first_join_levels(entry.settings.draft,
                                    {levels.shell, levels.desktop, levels.files, levels.writes, levels.ports},
                                    setup->draft->export_path);
  }
  rules::normalize_config_endpoints(entry.settings.draft);

  return update_state(model, [&](ModelState& state) -> std::optional<std::string> {
    if (expected) {
      // The token is checked in the same update that appends the entry, so a cancellation cannot
      // slip in between. An operation pending under another token yields the cancelled text and
      // leaves the list as it was.
      if (!pending_operation_is(state, entry.id, *expected)) return std::string(kMembershipOperationCancelled);
    } else if (state.find(entry.id)) {
      // The start-up load and a list refresh may add the same new instance at
      // once: the one that got here first keeps it.
      return std::nullopt;
    }
    state.meshes.push_back(std::move(entry));
    return std::nullopt;
  });
}

}  // namespace corvanta::app
