#include "core/app/settings/shared_folder.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/model_requests.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_save.hpp"
#include "core/base/error.hpp"
#include "core/base/io_error.hpp"

namespace corvanta::app {

void set_mesh_notice(AppModel& model, std::string_view mesh_id, std::string text) {
  update_state(model, [&](ModelState& state) {
    if (MeshEntry* entry = state.find(mesh_id)) entry->notice = std::move(text);
  });
}

void clear_mesh_operation(AppModel& model, std::string_view mesh_id) {
  update_state(model, [&](ModelState& state) {
    if (MeshEntry* entry = state.find(mesh_id)) {
      entry->operation.active_token.reset();
      entry->operation.progress.reset();
      entry->operation.connection_operation = false;
    }
  });
}

namespace {

// What the first locked step learned: the settings the choice makes of the
// draft as it was then, and where the mesh's first-join files and daemon are.
struct Choice {
  config::PeerSettings candidate;
  FirstJoinLocation first_join;
  std::shared_ptr<DaemonLink> handle;
  std::filesystem::path socket;
};

// Whether a daemon may be serving the mesh: its control socket exists. The
// model's run state cannot tell, as a mesh not attached yet shows Stopped,
// and asking the daemon would be a request of its own.
bool daemon_socket_present(const std::filesystem::path& socket) {
  struct stat info{};
  return !socket.empty() && ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The choice when it may be taken; else none (a refusal is left as the notice).
std::optional<Choice> check_choice(AppModel& model, std::string_view mesh_id, const SharedFolderLevels& levels,
                                   std::string_view folder) {
  return update_state(model, [&](ModelState& state) -> std::optional<Choice> {
    MeshEntry* entry = state.find(mesh_id);
    if (!entry) return std::nullopt;
    entry->notice.reset();
    if (state.quitting || entry->operation.progress) {
      entry->notice = std::string(kSharedFolderBusy);
      return std::nullopt;
    }
    if (entry->no_member_list) {
      entry->notice = config::ConfigError::legacy_instance(std::string(mesh_id)).text();
      return std::nullopt;
    }
    config::PeerSettings candidate = entry->settings.draft;
    config::apply_first_join_levels(candidate, levels, folder);
    if (auto problem = check_files_access(candidate)) {
      entry->notice = std::move(problem);
      return std::nullopt;
    }
    std::filesystem::path socket =
        entry->runtime.daemon_context ? entry->runtime.daemon_context->socket_path : std::filesystem::path();
    return Choice{std::move(candidate), first_join_location(*entry), entry->runtime.daemon_handle, std::move(socket)};
  });
}

// Writes the levels and folder into the draft as it is now, so that an edit
// made meanwhile stays; with `save_first`, begins the save. False when the
// mesh went busy or away.
bool take_choice(AppModel& model, std::string_view mesh_id, const SharedFolderLevels& levels,
                 std::string_view folder, bool save_first) {
  return update_state(model, [&](ModelState& state) {
    MeshEntry* entry = state.find(mesh_id);
    if (!entry || entry->operation.progress) return false;
    config::apply_first_join_levels(entry->settings.draft, levels, folder);
    if (save_first) begin_mesh_operation(*entry, std::string(kSavingProgress), false);
    return true;
  });
}

}  // namespace

bool create_shared_folder(AppModel& model, std::string_view mesh_id, const SharedFolderLevels& levels,
                          std::string_view folder, const RestartOnSaved& check_membership) {
  std::optional<Choice> choice = check_choice(model, mesh_id, levels, folder);
  if (!choice) return false;

  if (choice->candidate.files_access != AccessLevel::Off) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    if (error) {
      set_mesh_notice(model, mesh_id, std::string(kSharedFolderNotCreated) + IoError::os(error.value()).text());
      return false;
    }
  }

  // A daemon started elsewhere is saved for by the apply itself. Without a
  // daemon the apply has nothing to prove and could not save: save here.
  bool save_first = !daemon_not_started_by_app(model, choice->handle) || !daemon_socket_present(choice->socket);
  std::optional<PendingFirstJoinSetup> setup = current_first_join_setup(choice->first_join);
  if (!take_choice(model, mesh_id, levels, folder, save_first)) return false;
  if (setup) {
    setup->draft = FirstJoinDraft{{levels[0], levels[1], levels[2], levels[3], levels[4]}, std::string(folder)};
    log_first_join_failure("first-join setup not stored", write_pending_first_join_setup(choice->first_join.dir, *setup));
    load_first_join_setup(model, mesh_id);
  }

  if (save_first) {
    std::optional<std::string> failure;
    auto operation = begin_settings_operation(model, mesh_id, true);
    if (!operation) {
      failure = std::move(operation).error();
    } else if (auto saved = write_settings(model, mesh_id, std::move(*operation)); !saved) {
      failure = std::move(saved).error();
    }
    clear_mesh_operation(model, mesh_id);
    if (failure) {
      set_mesh_notice(model, mesh_id, std::move(*failure));
      return false;
    }
  }

  if (read_state(model, [](const ModelState& state) { return state.quitting; })) return false;
  ApplyOutcome outcome = apply_settings(model, mesh_id, check_membership);
  return outcome.kind == ApplyOutcome::Kind::Applied || outcome.kind == ApplyOutcome::Kind::SavedWithWarning;
}

}  // namespace corvanta::app
