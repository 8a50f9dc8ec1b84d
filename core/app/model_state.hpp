#pragma once
// The whole mutable state of the application model and the snapshot of its
// visible part. Only the model's own operations touch these, under its state lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/app/daemon_link.hpp"
#include "core/app/desktop_state.hpp"
#include "core/app/first_join/first_join_files.hpp"
#include "core/app/peer_name_source.hpp"
#include "core/base/clock.hpp"
#include "core/base/secret.hpp"
#include "core/base/shared_value.hpp"
#include "core/base/sync.hpp"
#include "core/config/config_key_group.hpp"
#include "core/config/key_fingerprint.hpp"
#include "core/config/layout.hpp"
#include "core/config/mesh_cache.hpp"
#include "core/config/password_cache.hpp"
#include "core/config/peer_settings.hpp"
#include "core/control/control_transport.hpp"
#include "core/control/status_reply.hpp"
#include "core/control/wire_rows.hpp"

namespace corvanta::app {

// Names the one operation a completion belongs to; see operation_token.hpp.
struct OperationToken {
  uint64_t serial = 0;
  uint64_t generation = 0;
  friend bool operator==(const OperationToken&, const OperationToken&) = default;
};

struct MeshRunState {
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
  };
  struct Preparing {
    std::string detail;
    friend bool operator==(const Preparing&, const Preparing&) = default;
  };
  struct Running {
    control::StatusReply status;
    // The `list_peers` reply read with the status: the status itself carries no peers.
    SharedList<control::PeerEntryWire> peers;
    // A `list_peers` reply was read: `peers` holds the daemon's whole list.
    bool peers_reported = false;
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Failed {
    std::string message;
    // What the daemon printed last, when the failure is its exit; shown below the message.
    std::string detail;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Stopped, Connecting, Preparing, Running, Failed> state;

  bool is_running() const { return std::holds_alternative<Running>(state); }
  const control::StatusReply* status() const {
    const auto* running = std::get_if<Running>(&state);
    return running ? &running->status : nullptr;
  }
  friend bool operator==(const MeshRunState&, const MeshRunState&) = default;
};

struct SettingsStatus {
  struct AccessUnsaved {
    std::optional<config::ConfigKeyGroups> conflict;
    std::optional<control::AccessMap> access;
    std::optional<config::PeerSettings> settings;
    friend bool operator==(const AccessUnsaved&, const AccessUnsaved&) = default;
  };
  struct InProgress {
    friend bool operator==(const InProgress&, const InProgress&) = default;
  };
  struct Saved {
    bool cache_failed = false;
    PasswordCacheStatus password_status = PasswordCacheStatus::Stored;
    friend bool operator==(const Saved&, const Saved&) = default;
  };
  struct Conflict {
    config::ConfigKeyGroups groups;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct Invalidated {
    friend bool operator==(const Invalidated&, const Invalidated&) = default;
  };
  struct Cleared {
    friend bool operator==(const Cleared&, const Cleared&) = default;
  };
  std::variant<AccessUnsaved, InProgress, Saved, Conflict, Invalidated, Cleared> state{InProgress{}};
  friend bool operator==(const SettingsStatus&, const SettingsStatus&) = default;
};

// The member list as last read from the daemon's `members` reply.
struct MemberList {
  std::string mesh_id;
  SharedList<control::MemberRowWire> members;
  std::optional<control::MemberRole> own_role;
  std::string members_fp;
  friend bool operator==(const MemberList&, const MemberList&) = default;
};

// The pending retry of a failed lifecycle operation; its reason is shown
// while preparing. It falls due at `retry_at`, or earlier when the membership
// files no longer match `membership_files`.
struct RetryPlan {
  std::string reason;
  config::MembershipStamp membership_files;
  Clock::Instant retry_at{};
  bool check_membership = false;
  friend bool operator==(const RetryPlan&, const RetryPlan&) = default;
};

// The backoff of hinted failures and the pacing of automatic restarts.
struct RetryBookkeeping {
  Clock::Duration retry_delay = std::chrono::seconds(5);
  std::optional<Clock::Instant> last_auto_restart;
  Clock::Duration auto_restart_interval = std::chrono::seconds(30);
  friend bool operator==(const RetryBookkeeping&, const RetryBookkeeping&) = default;
};

// A mesh's cache directory together with the user's peer order read from it.
struct MeshPaths {
  config::MeshCacheDir cache;
  SharedList<std::string> peer_order;
};

// The membership read with the configuration; without an identity it counts
// as changed everywhere.
struct MembershipRecord {
  std::optional<config::KeyFingerprint> identity;
  std::filesystem::path directory;
  config::MembershipStamp stamp;
};

// Cancels the long operation that handed it out.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  virtual void cancel() = 0;
};

// What the model's operations use to reach a mesh's daemon; replaced, never
// changed, so that holders of an old one can see that it went stale.
struct DaemonContext {
  std::string instance;
  std::filesystem::path socket_path;
  std::shared_ptr<control::ControlTransport> transport;
};

// Locked only briefly; `request` is what a status request holds throughout,
// so that resetting the count never waits for a daemon that is slow to answer.
struct StatusReaderState {
  uint32_t tolerated_failures = 5;
  uint32_t failures = 0;
  uint64_t resets = 0;  // a request in flight does not write over a reset made meanwhile
  std::shared_ptr<std::mutex> request = std::make_shared<std::mutex>();
};

// What the secret store holds of a mesh's password: Found is cached, Absent
// not found, Locked and Failed as the store answered.
using PasswordCacheState = SecretLookup::Kind;

// What the user edits and what was last loaded or saved.
struct MeshSettingsPart {
  config::PeerSettings draft;
  config::PeerSettings loaded;
  SettingsStatus settings_status;
  SecretString stored_password;
  std::optional<SecretString> pending_password;
  std::optional<std::vector<std::string>> edited_rendezvous_endpoints;
  // The edit stamp of each edited group: a save keeps the edits made after it began.
  std::map<uint8_t, uint64_t> edited_groups;
  uint64_t edit_counter = 0;
  bool mesh_name_edited = false;
  PasswordCacheState password_cache_state = PasswordCacheState::Failed;

  bool has_unsaved_edits() const {
    if (pending_password || edited_rendezvous_endpoints || !edited_groups.empty()) return true;
    return mesh_name_edited;
  }
};

// The mesh's daemon as last seen: whether it runs, its members, and how to reach it.
struct MeshRuntimePart {
  MeshRunState run_state;
  std::optional<MemberList> members;
  uint64_t members_generation = 0;
  // This device's peer id as the daemon last reported it within the mesh.
  std::optional<std::string> self_peer_id;
  // The cache files the views show, kept as the model writes them so that
  // projecting never reads the disk.
  std::optional<std::string> launched_fingerprint;
  bool stopped_by_user = false;
  bool reconnecting = false;
  bool attach_pending = false;
  // The failure an unexpected exit of the daemon this application started
  // left, while the control cycle decides whether it restarts the daemon:
  // shown when it does not. A renewal of the daemon context drops it.
  std::optional<MeshRunState::Failed> exit_failure;
  std::shared_ptr<DaemonLink> daemon_handle;
  std::shared_ptr<Mutex<StatusReaderState>> status_reader;
  std::shared_ptr<PeerNameSource> peer_name_source;  // names from the daemon's state database
  std::shared_ptr<const DaemonContext> daemon_context;
  uint64_t context_generation = 0;
};

// The long operation the mesh shows, its cancel, and the retry of a failed one.
struct MeshOperationPart {
  std::optional<OperationToken> active_token;
  std::optional<std::string> progress;
  bool connection_operation = false;
  std::shared_ptr<CancelHandle> cancel;
  uint64_t serial = 0;
  uint64_t operation_generation = 0;
  std::optional<RetryPlan> preparing_detail;
  RetryBookkeeping retry;
};

struct MeshEntry {
  std::string id;
  std::optional<std::string> notice;
  MeshSettingsPart settings;
  MeshRuntimePart runtime;
  MeshOperationPart operation;

  // The configuration the entry was built from and the membership it belongs to.
  MeshPaths paths;
  std::filesystem::path first_join_dir;
  std::string config_mesh_id;
  bool no_member_list = false;
  std::optional<std::string> membership_signature;
  std::optional<MembershipRecord> membership;
  // The pending first-join setup as last read from its file.
  std::optional<PendingFirstJoinSetup> first_join_setup;
  // True while the configuration the entry was built from still holds; a
  // reload or a membership change turns it false for every holder.
  std::shared_ptr<std::atomic<bool>> config_current;
  bool membership_changed = false;
  // Rises each time the instance's configuration block is applied.
  uint64_t block_stamp = 0;
  // The viewer's desktop record as the last snapshot made it; snapshots are
  // taken under the state lock, which guards this too.
  mutable std::optional<DesktopRecordMemo> desktop_memo;
};

struct PendingOperation {
  OperationToken token;
  std::shared_ptr<CancelHandle> cancel;
};

struct FirstJoinPrompt {
  std::string mesh_id;
  uint8_t kind = 0;
  friend bool operator==(const FirstJoinPrompt&, const FirstJoinPrompt&) = default;
};

// The selected page byte: the mesh page, and the page shown while there is no mesh.
inline constexpr uint8_t kMeshPage = 0;
inline constexpr uint8_t kPageWithoutMesh = 2;

struct ModelState {
  std::vector<MeshEntry> meshes;
  std::string selected_mesh_id;
  uint8_t selected_page = 0;
  std::optional<FirstJoinPrompt> first_join_prompt;
  std::optional<std::string> load_error;
  std::optional<std::string> notice;  // model-wide, apart from any mesh's
  std::set<std::string> busy_instances;
  uint64_t operation_counter = 0;
  std::map<std::string, PendingOperation> pending_operations;
  std::shared_ptr<std::atomic<bool>> quit_cancel;
  bool quitting = false;
  bool mesh_list_loaded = false;
  // The start-up load failed: the meshes it added wait for the next good
  // refresh to be attached and selected.
  bool attach_after_failed_load = false;
  bool refresh_running = false;
  bool refresh_again = false;
  // Whether joining devices wait for approval, as last loaded or saved.
  bool invite_requires_approval = false;

  MeshEntry* find(std::string_view id);
  const MeshEntry* find(std::string_view id) const;
  uint64_t next_serial() { return ++operation_counter; }
};

// The visible fields of one entry.
struct MeshSnapshot {
  std::string id;
  config::PeerSettings draft;
  MeshRunState run_state;
  std::optional<std::string> progress;
  std::optional<std::string> notice;
  bool connection_operation = false;
  bool no_member_list = false;
  std::optional<MemberList> members;
  std::optional<SecretString> pending_password;
  config::PeerSettings loaded;
  SecretString stored_password;
  SettingsStatus settings_status;
  SharedList<std::string> peer_order;
  std::optional<std::string> self_peer_id;
  std::optional<std::string> launched_fingerprint;
  bool stopped_by_user = false;
  PasswordCacheState password_cache_state = PasswordCacheState::Failed;
  bool attach_pending = false;
  bool mesh_name_edited = false;
  bool membership_changed = false;
  uint64_t context_generation = 0;
  uint64_t serial = 0;
  uint64_t operation_generation = 0;
  bool has_preparing_detail = false;
  bool has_unsaved_edits = false;
  // Its membership record names this device and it keeps a member list: the
  // membership is usable as it stands.
  bool membership_saved = false;
  // A daemon link is held and a daemon this application started is held by
  // it; with a link but no such daemon, the mesh's daemon is someone else's.
  bool has_daemon_link = false;
  bool owned_daemon = false;
  // What the viewer's rows are built from.
  std::optional<MeshDesktopState> desktop;
  friend bool operator==(const MeshSnapshot&, const MeshSnapshot&) = default;
};

struct ModelSnapshot {
  std::vector<MeshSnapshot> meshes;
  std::string selected_mesh_id;
  uint8_t selected_page = 0;
  std::optional<FirstJoinPrompt> first_join_prompt;
  std::optional<std::string> load_error;
  std::optional<std::string> notice;
  std::vector<std::pair<std::string, OperationToken>> pending_operations;
  bool quitting = false;
  bool invite_requires_approval = false;
  friend bool operator==(const ModelSnapshot&, const ModelSnapshot&) = default;
};

// A deep copy of everything the views may show. Cannot fail.
ModelSnapshot snapshot_of(const ModelState& state);

}  // namespace corvanta::app
