#pragma once
// Enrollment of the stand-in daemon: create, join, owner replacement, the
// durable enrollment record with its status output, and recover/continue/abandon.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/expected.hpp"
#include "sim/mesh/membership.hpp"
#include "sim/mesh/sim_files.hpp"

namespace corvanta::sim {

enum class EnrollKind { Create, Join, OwnerCreate };

struct EnrollPlan {
  EnrollKind kind = EnrollKind::Create;
  std::string instance;
  std::string operation_id;  // 32 lower-case hex digits, or empty
  std::string mesh_name;
  std::string display_name;
  std::string rendezvous;            // create: endpoint text, may be empty
  std::optional<std::string> password;
  std::string invite;                // join: the link
  bool replace = false;
  bool new_overlay = false;
  // join: the mesh another simulator admitted this device to (see rendezvous.hpp)
  std::optional<Membership> joined;
};

// The capability record printed by `mesh capabilities -o json`.
std::string capabilities_json();

// What a join leaves behind in its failure record.
struct JoinFailure {
  std::string kind;
  std::string message;
  std::string next;
  std::string pending = "none";
  std::string pending_stage;
  std::string pending_operation;
};
std::string join_failure_json(const EnrollPlan& plan, const JoinFailure& failure);

// Checks an invite link's shape (scheme, host, n/h/k/t/g); gives the mesh name and host.
struct InviteInfo {
  std::string host;
  std::string mesh_name;
  std::string key;
};
std::optional<InviteInfo> read_invite(std::string_view link);

// Whether the instance already has a membership (identity and member list, or a block with a mesh id).
bool enrolled(const InstancePaths& paths);

// The instance's identity, made on first use; its peer id.
Expected<std::string, std::string> ensure_identity(const InstancePaths& paths);
// The name a device goes by when none was given.
std::string default_display_name();

// Writes identity, keys, member list, state.db, config block and a completed record.
Expected<void, std::string> complete_enrollment(const InstancePaths& paths, const EnrollPlan& plan);

// Records the plan as a pending enrollment at `stage` with `action`.
Expected<void, std::string> record_pending(const InstancePaths& paths, const EnrollPlan& plan,
                                           const std::string& stage, const std::string& action);

// The enrollment record of the instance in the status form (one JSON object).
Expected<std::string, std::string> enrollment_status_json(const InstancePaths& paths, const std::string& instance);

// Information about a pending record, if any.
struct PendingRecord {
  std::string operation_id;
  std::string stage;
  std::string action;
  std::string operation;  // "create", "join" or "owner_create"
  EnrollPlan plan;
};
Expected<std::optional<PendingRecord>, std::string> load_pending(const InstancePaths& paths);

Expected<void, std::string> remove_record(const InstancePaths& paths);

}  // namespace corvanta::sim
