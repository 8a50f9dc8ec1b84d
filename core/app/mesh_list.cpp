/*
 * Fills the model's mesh list from the configuration at start-up and keeps it in step with later
 * changes to the file. load_model runs once: it adds an entry for each instance that has
 * endpoints, selects a mesh, asks the daemons for their state and opens a pending first join.
 * refresh_mesh_list works only after that load has begun, and compares the file with the entries
 * before adding new ones. Both read files and query daemons between short state updates, so
 * entries may change or vanish in the meantime and are looked up again by id.
 */
#include "core/app/mesh_list.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/job_executor.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/config/config_file.hpp"
#include "core/config/layout.hpp"
#include "core/config/peer_block.hpp"
#include "core/config/peer_sections.hpp"

namespace corvanta::app {
namespace {

std::string load_error_text(std::string_view cause) { return std::string(kLoadErrorPrefix) + std::string(cause); }

// A daemon that never answers holds its mesh's attach for the whole identity
// query; this many meshes are attached at once, so a few such daemons do not
// add up to a start-up that outlasts a quit.
constexpr size_t kAttachesAtOnce = 4;

// Without an exit gate in the context no quit is ever reported, and attaching goes on.
bool quit_begun(const AppModel& model) {
  const auto& gate = model.context().exit_preparation;
  return gate && gate->exit_preparation_begun();
}

std::string version_mismatch_text(uint32_t version) {
  return "A mesh daemon using control protocol v" + std::to_string(version) +
         " is already running. Stop it with its matching CLI, then try again.";
}

}  // namespace

// The instances appear in the file's order, and a repeated name counts once: "a", "b", "a" gives
// two summaries. Instances without endpoints are listed too; it is up to the caller to leave them
// out.
Expected<std::vector<InstanceSummary>, config::ConfigError> list_instance_summaries(
    const std::filesystem::path& home) {
  auto text = config::read_config_text(config::config_file_path(home));
  if (!text) return std::unexpected(text.error());
  std::vector<InstanceSummary> summaries;
  std::set<std::string> seen;
  for (std::string& name : config::list_config_instances(text->text)) {
    if (!seen.insert(name).second) continue;
    auto block = config::find_peer_block(text->text, name);
    if (!block) continue;
    // This is taken from the block before the name is moved into the summary; the name must not be
    // read after that move.
    bool has_endpoints = !block->rendezvous_endpoints.empty();
    summaries.push_back({std::move(name), block->mesh_id, has_endpoints});
  }
  // The text holds every block's rendezvous password.
  secure_wipe(text->text);
  return summaries;
}

// Entries without a member list are left out, so their daemons are not queried. It takes the state
// itself, so callers run it inside an update they already hold.
std::vector<std::string> meshes_to_attach(const ModelState& state) {
  std::vector<std::string> ids;
  for (const MeshEntry& entry : state.meshes) {
    if (!entry.no_member_list) ids.push_back(entry.id);
  }
  return ids;
}

void load_model(AppModel& model) {
  // Testing and setting the flag in one update lets a single caller through, even when two arrive
  // together. It is set before any entry exists, so a refresh may already run beside this load.
  bool already = update_state(model, [](ModelState& state) { return std::exchange(state.mesh_list_loaded, true); });
  if (already) return;
  // Read once: only this application changes the preference, and it keeps
  // the state in step when it does.
  const bool approval = invite_requires_approval(model);
  update_state(model, [&](ModelState& state) { state.invite_requires_approval = approval; });

  std::optional<std::string> failure;
  if (auto summaries = list_instance_summaries(model.context().home); !summaries) {
    failure = summaries.error().text();
  } else {
    for (const InstanceSummary& summary : *summaries) {
      if (!summary.has_endpoints) continue;
      if (auto error = add_mesh_entry(model, summary.name)) {
        failure = std::move(error);
        // The first failure ends the loop, but entries added before it stay in the model. They are
        // not attached here; attach_after_failed_load leaves that to the next refresh that can
        // read the file.
        break;
      }
    }
  }
  if (failure) {
    update_state(model, [&](ModelState& state) {
      state.load_error = load_error_text(*failure);
      state.selected_page = kPageWithoutMesh;
      state.attach_after_failed_load = true;
    });
    return;
  }

  std::vector<std::string> attach = update_state(model, [](ModelState& state) {
    state.selected_mesh_id = state.meshes.empty() ? std::string() : state.meshes.front().id;
    state.selected_page = state.meshes.empty() ? kPageWithoutMesh : kMeshPage;
    return meshes_to_attach(state);
  });
  // An empty attach list alone is no reason to stop: meshes without a member list are not attached
  // but may still have a first join to open.
  if (attach.empty() && read_state(model, [](const ModelState& state) { return state.meshes.empty(); })) return;
  attach_meshes_at_load(model, attach);
  open_pending_first_join(model);
}

void attach_mesh_at_load(AppModel& model, std::string_view mesh_id) {
  bool has_handle = read_state(model, [&](const ModelState& state) {
    const MeshEntry* entry = state.find(mesh_id);
    return entry && entry->runtime.daemon_handle;
  });
  const auto& transport = model.context().control_transport;
  if (!has_handle || !transport) return;
  // The operation id is taken before the query, which can last its whole budget. Taken afterwards,
  // it would match an operation begun meanwhile, and a stale answer could overwrite that
  // operation's state.
  auto before = current_operation_id(model, mesh_id);
  if (!before) return;
  // An operation begun during the query decides the mesh's state itself.
  MeshOperation op(model, std::string(mesh_id), *before);
  control::DaemonProbe answer = transport->query_daemon_identity(mesh_id, kIdentityQueryBudget);

  op.update([&](MeshEntry& entry) {
    if (entry.operation.progress) return;
    if (std::holds_alternative<control::DaemonProbe::NotRunning>(answer.state)) {
      entry.runtime.run_state.state = MeshRunState::Stopped{};
    } else if (const auto* running = std::get_if<control::DaemonProbe::Running>(&answer.state)) {
      // A running daemon is taken up only if it is not privileged; a privileged one is shown as a
      // failure although it answered.
      if (running->status.privileged) {
        entry.runtime.run_state.state = MeshRunState::Failed{std::string(kLegacyPrivilegedDaemon)};
      } else {
        mark_mesh_preparing(entry);
      }
    } else if (const auto* mismatch = std::get_if<control::DaemonProbe::VersionMismatch>(&answer.state)) {
      entry.runtime.run_state.state = MeshRunState::Failed{version_mismatch_text(mismatch->version)};
    } else if (const auto* failed = std::get_if<control::DaemonProbe::Failed>(&answer.state)) {
      entry.runtime.run_state.state = MeshRunState::Failed{failed->error.text()};
    }
  });
}

void attach_meshes_at_load(AppModel& model, const std::vector<std::string>& mesh_ids) {
  auto attach_unless_quitting = [&model](const std::string& id) {
    // The check is made when a mesh's turn comes, not when it is queued, so a quit begun during
    // the first queries skips those still waiting.
    if (!quit_begun(model)) attach_mesh_at_load(model, id);
  };
  // A single mesh is attached on the calling thread, which spares the workers; an empty list does
  // nothing.
  if (mesh_ids.size() <= 1) {
    for (const std::string& id : mesh_ids) attach_unless_quitting(id);
    return;
  }
  JobExecutor attaches("corvanta-attach", kAttachesAtOnce);
  for (const std::string& id : mesh_ids) {
    // A job that cannot be handed to a worker runs here instead.
    if (!attaches.post(Job{"corvanta-attach", [&attach_unless_quitting, id] { attach_unless_quitting(id); }, {}})) {
      attach_unless_quitting(id);
    }
  }
  // The jobs refer to a local lambda and to the model, so they must end before this function
  // returns. Callers can also rely on the attaches being over when it does.
  attaches.join();
}

// Only an unprivileged daemon that speaks this protocol version counts. A failed query, a version
// mismatch and a missing transport all give false.
bool daemon_answers(const AppModel& model, std::string_view instance) {
  const auto& transport = model.context().control_transport;
  if (!transport) return false;
  control::DaemonProbe answer = transport->query_daemon_identity(instance, kIdentityQueryBudget);
  const auto* running = std::get_if<control::DaemonProbe::Running>(&answer.state);
  return running && !running->status.privileged;
}

// Locations are copied under the lock and the files are read after it, as current_first_join_setup
// requires. The first mesh in list order with a valid setup wins; outdated setups met before it
// are deleted on the way.
bool open_pending_first_join(AppModel& model) {
  auto locations = read_state(model, [](const ModelState& state) {
    std::vector<std::pair<std::string, FirstJoinLocation>> found;
    for (const MeshEntry& entry : state.meshes) found.emplace_back(entry.id, first_join_location(entry));
    return found;
  });
  for (const auto& [id, where] : locations) {
    if (!current_first_join_setup(where)) continue;
    return update_state(model, [&, &id = id](ModelState& state) {
      // The mesh may have been removed while the files were read. The prompt is then not opened,
      // and later meshes are not tried.
      if (!state.find(id)) return false;
      state.selected_mesh_id = id;
      state.selected_page = kMeshPage;
      state.first_join_prompt = FirstJoinPrompt{id, 0};
      return true;
    });
  }
  return false;
}

// This reads the file anew and leaves the model alone; the caller applies the answer. A block that
// has gone is an error here, unlike in load_instance.
Expected<bool, config::ConfigError> recheck_member_list(const AppModel& model, std::string_view instance) {
  const std::filesystem::path& home = model.context().home;
  auto text = config::read_config_text(config::config_file_path(home));
  if (!text) return std::unexpected(text.error());
  auto block = config::find_peer_block(text->text, instance);
  if (!block) return std::unexpected(config::ConfigError::instance_missing(std::string(instance)));
  return decide_no_member_list(*block, config::instance_dir(home, instance));
}

void refresh_mesh_list(AppModel& model) {
  bool proceed = update_state(model, [](ModelState& state) {
    if (!state.mesh_list_loaded) return false;
    // Only one refresh runs at a time. A call that comes during one records the request in
    // refresh_again and returns at once.
    if (state.refresh_running) {
      state.refresh_again = true;
      return false;
    }
    state.refresh_running = true;
    return true;
  });
  if (!proceed) return;

  auto summaries = list_instance_summaries(model.context().home);
  if (summaries) {
    std::map<std::string, std::string> mesh_ids;
    std::vector<std::string> with_endpoints;
    for (const InstanceSummary& summary : *summaries) {
      // Every summary goes into this map, with or without endpoints, so a block that merely lost
      // its endpoints is not mistaken for a removed one below.
      mesh_ids.emplace(summary.name, summary.mesh_id);
      if (summary.has_endpoints) with_endpoints.push_back(summary.name);
    }

    // The file was read: an error shown from an earlier failed read no longer
    // holds, and the meshes that load added are taken up as a load would have.
    std::vector<std::string> left_by_failed_load = update_state(model, [&](ModelState& state) {
      state.load_error.reset();
      std::vector<std::string> attach;
      // The exchange comes first in the condition, so the flag is cleared even when the failed
      // load had added no mesh.
      if (std::exchange(state.attach_after_failed_load, false) && !state.meshes.empty()) {
        attach = meshes_to_attach(state);
        if (state.selected_mesh_id.empty()) state.selected_mesh_id = state.meshes.front().id;
        if (state.selected_page == kPageWithoutMesh) state.selected_page = kMeshPage;
      }
      for (MeshEntry& entry : state.meshes) {
        if (state.busy_instances.contains(entry.id)) continue;
        auto found = mesh_ids.find(entry.id);
        // An entry is in step only if its block exists with the same mesh id. One built from "m1"
        // is marked changed when the file now says "m2" or has no such block; busy instances were
        // passed over above.
        if (found != mesh_ids.end() && found->second == entry.config_mesh_id) continue;
        entry.membership_changed = true;
        if (entry.config_current) entry.config_current->store(false);
        // An operation in progress keeps its settings status; asking for another refresh puts the
        // matter off instead of invalidating the settings under it.
        if (entry.operation.progress) {
          state.refresh_again = true;
        } else {
          entry.settings.settings_status.state = SettingsStatus::Invalidated{};
        }
      }
      return attach;
    });
    attach_meshes_at_load(model, left_by_failed_load);

    auto [known, recheck] = read_state(model, [](const ModelState& state) {
      // Busy instances count as known although they may have no entry yet, so the loop below does
      // not add them a second time.
      std::set<std::string> names(state.busy_instances.begin(), state.busy_instances.end());
      std::vector<std::string> ids;
      for (const MeshEntry& entry : state.meshes) {
        names.insert(entry.id);
        if (entry.no_member_list && !entry.operation.progress) ids.push_back(entry.id);
      }
      return std::pair{std::move(names), std::move(ids)};
    });

    for (const std::string& id : recheck) {
      auto still_missing = recheck_member_list(model, id);
      // A failed recheck changes nothing: the flag is cleared only when the file was read and the
      // member list is there.
      if (!still_missing || *still_missing) continue;
      update_state(model, [&](ModelState& state) {
        if (MeshEntry* entry = state.find(id)) entry->no_member_list = false;
      });
    }

    std::vector<std::string> added;
    for (const std::string& name : with_endpoints) {
      if (known.contains(name)) continue;
      // A text here is an error, and that instance is skipped while the others are still added,
      // whereas load_model stops at its first failure.
      if (add_mesh_entry(model, name)) continue;
      update_state(model, [&](ModelState& state) {
        if (!state.selected_mesh_id.empty()) return;
        state.selected_mesh_id = name;
        // The page shown while the model had no mesh gives way to the mesh.
        if (state.selected_page == kPageWithoutMesh) state.selected_page = kMeshPage;
      });
      added.push_back(name);
    }
    attach_meshes_at_load(model, added);
  }

  // This runs whether or not the file could be read; a refresh_running left set would turn away
  // every later refresh. The read error is shown only when there are no meshes, so an existing
  // list stays in view.
  update_state(model, [&](ModelState& state) {
    state.refresh_running = false;
    if (!summaries && state.meshes.empty()) state.load_error = load_error_text(summaries.error().text());
  });
}

}  // namespace corvanta::app
