#pragma once
// What the workflow and the enrollment jobs ask of the model beyond its own
// mesh operations: notices, releasing a mesh's daemon, the identity a mesh's
// daemon must prove, the membership table, and the first-join record.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/first_join/first_join_files.hpp"
#include "core/app/model_queries.hpp"

namespace corvanta::app {

void clear_mesh_notice(AppModel& model, std::string_view mesh_id);
// The model-wide notice, shown apart from any mesh's.
void post_model_notice(AppModel& model, std::string text);
void clear_notice(AppModel& model);

// Releases the mesh's daemon: whatever its link runs or waits for is
// cancelled (a daemon this application started ends with it), and the mesh
// shows Stopped, unwatched until it is started again.
void detach_mesh(AppModel& model, std::string_view mesh_id);

// The identity a mesh's daemon must prove: none without a membership record,
// unknown when the record holds no peer id, else that peer id.
struct ExpectedDaemonIdentity {
  enum class Kind : uint8_t { None = 0, Unknown = 1, Known = 2 };
  Kind kind = Kind::None;
  std::string peer_id;
  friend bool operator==(const ExpectedDaemonIdentity&, const ExpectedDaemonIdentity&) = default;
};
ExpectedDaemonIdentity expected_daemon_identity(const AppModel& model, std::string_view mesh_id);

// This device's standing in one mesh, as the workflow's pages read it.
struct MembershipState {
  std::optional<OwnRole> own_role;
  OperationToken operation_id;
  bool no_member_list = false;
  bool membership_changed = false;
  friend bool operator==(const MembershipState&, const MembershipState&) = default;
};
using MembershipTable = std::map<std::string, MembershipState>;
MembershipTable membership_table(const ModelSnapshot& snapshot);

// Rereads every mesh's instance from config.toml into its identity fields;
// a mesh whose configuration cannot be read gets the load error as notice.
void load_mesh_config(AppModel& model);

// The mesh's pending first-join setup as last read into the model.
std::optional<PendingFirstJoinSetup> first_join_state(const AppModel& model, std::string_view mesh_id);
// Reads the mesh's pending first-join setup file into the model.
void load_first_join_setup(AppModel& model, std::string_view mesh_id);
// Stores the pending setup with `device_name` and reads it back into the model.
void save_first_join_setup(AppModel& model, std::string_view mesh_id, std::string_view device_name);

}  // namespace corvanta::app
