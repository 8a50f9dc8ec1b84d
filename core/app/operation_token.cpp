/*
 * Lets a long operation touch a mesh only while its token, the entry's serial plus operation
 * generation, is still the current one. begin_mesh_operation raises the generation and records the
 * token on the entry; each later step compares its own copy inside the model's read or update. Two
 * tests are kept apart: holds asks whether the token is current, shows whether the entry still
 * displays it, which stays true after a cancel changes the serial. A pending operation under the
 * same mesh id takes precedence over the entry.
 */
#include "core/app/operation_token.hpp"

#include "core/app/model_access.hpp"
#include "core/config/config_checks.hpp"

namespace corvanta::app {

// Serial 0x0102 with generation 1 gives 02 01 and six zeros, then 01 and seven zeros. Shifting by
// value keeps this order whatever the host's byte order.
OperationId token_bytes(const OperationToken& token) {
  OperationId bytes{};
  for (size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(token.serial >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(token.generation >> (8 * i));
  }
  return bytes;
}

bool MeshOperation::is_current(const std::optional<OperationToken>& current, const OperationToken& token) {
  return current && *current == token;
}

bool MeshOperation::is_current(const std::optional<OperationToken>& current, const OperationId& id) {
  return current && token_bytes(*current) == id;
}

// Leaves the generation out: token {7, 2} matches a current {7, 3}, but not {8, 3}.
bool MeshOperation::same_operation(const std::optional<OperationToken>& current, const OperationToken& token) {
  return current && current->serial == token.serial;
}

// Takes the context generation, not the operation generation, so begin_mesh_operation alone leaves
// a stamp valid, while renew_mesh_context and mark_mesh_preparing outdate it.
AttachStamp MeshOperation::attach_stamp(const MeshEntry& entry) {
  return AttachStamp{entry.operation.serial, entry.runtime.context_generation};
}

bool MeshOperation::attach_holds(const MeshEntry& entry, const AttachStamp& stamp,
                                 std::optional<uint64_t> operation_generation) {
  if (!entry.runtime.attach_pending || attach_stamp(entry) != stamp) return false;
  // A begin in between shows only here, so a caller that must notice one has to pass the
  // generation.
  return !operation_generation || entry.operation.operation_generation == *operation_generation;
}

std::optional<OperationToken> current_operation_id(const ModelState& state, std::string_view mesh_id) {
  if (auto it = state.pending_operations.find(std::string(mesh_id)); it != state.pending_operations.end()) {
    return it->second.token;
  }
  // Built from the counters, not from active_token, so a mesh with nothing running still has a
  // current id, and ending an operation does not by itself make its token stale.
  if (const MeshEntry* entry = state.find(mesh_id))
    return OperationToken{entry->operation.serial, entry->operation.operation_generation};
  return std::nullopt;
}

bool pending_operation_is(const ModelState& state, std::string_view mesh_id, OperationToken token) {
  auto it = state.pending_operations.find(std::string(mesh_id));
  return it != state.pending_operations.end() && it->second.token == token;
}

// An empty active_token compares unequal, so an entry showing no operation gives false.
bool shows_its_current_operation(const MeshEntry& entry) {
  return entry.operation.active_token == OperationToken{entry.operation.serial, entry.operation.operation_generation};
}

std::optional<OperationToken> current_operation_id(const AppModel& model, std::string_view mesh_id) {
  return read_state(model, [&](const ModelState& state) { return current_operation_id(state, mesh_id); });
}

MeshEntry* MeshOperation::find_current(ModelState& state) const {
  return const_cast<MeshEntry*>(find_current(static_cast<const ModelState&>(state)));
}

bool MeshOperation::holds(const ModelState& state) const { return current_operation_id(state, mesh_id_) == token_; }

const MeshEntry* MeshOperation::find_current(const ModelState& state) const {
  // For a pending operation whose mesh has no entry yet, holds is true but the lookup gives null,
  // so update and read still do not run.
  return holds(state) ? state.find(mesh_id_) : nullptr;
}

bool MeshOperation::current() const {
  return read_state(model_, [&](const ModelState& state) { return holds(state); });
}

std::function<bool()> MeshOperation::still_wanted() const {
  // Captures a copy, so the check can outlive this object; each call reads the state afresh.
  return [operation = *this] { return operation.current(); };
}

void MeshOperation::post_notice(std::string text) {
  update([&](MeshEntry& entry) { entry.notice = std::move(text); });
}

// Ignores pending operations and the counters, so after a cancel it can differ from
// current_operation_id.
std::optional<OperationToken> current_operation_token(const AppModel& model, std::string_view mesh_id) {
  return read_state(model, [&](const ModelState& state) -> std::optional<OperationToken> {
    const MeshEntry* entry = state.find(mesh_id);
    return entry ? entry->operation.active_token : std::nullopt;
  });
}

std::function<bool()> still_current(AppModel model, std::string mesh_id, OperationToken token) {
  return MeshOperation(std::move(model), std::move(mesh_id), token).still_wanted();
}

void begin_mesh_operation(MeshEntry& entry, std::string progress, bool connection_operation) {
  // Other operations, such as a settings save, keep the retry detail for mark_mesh_preparing to
  // show.
  if (connection_operation) entry.operation.preparing_detail.reset();
  // Must come before the token is built: going from {3, 1} to {3, 2} is what makes the earlier
  // operation's steps stale.
  ++entry.operation.operation_generation;
  entry.operation.active_token = OperationToken{entry.operation.serial, entry.operation.operation_generation};
  if (entry.membership_changed) {
    entry.settings.settings_status.state = SettingsStatus::Invalidated{};
  } else {
    entry.settings.settings_status.state = SettingsStatus::InProgress{};
  }
  entry.operation.progress = std::move(progress);
  entry.operation.connection_operation = connection_operation;
  entry.notice.reset();
}

bool check_files_access_notice(MeshEntry& entry) {
  std::optional<std::string> problem = config::check_files_access(entry.settings.draft);
  if (!problem) return false;
  entry.notice = std::move(problem);
  return true;
}

void renew_mesh_context(MeshEntry& entry) {
  // Same contents in a new object, so the pointer differs from the one earlier work took, and that
  // work keeps its own context alive.
  if (entry.runtime.daemon_context)
    entry.runtime.daemon_context = std::make_shared<const DaemonContext>(*entry.runtime.daemon_context);
  entry.runtime.attach_pending = false;
  entry.runtime.exit_failure.reset();
  ++entry.runtime.context_generation;
}

void mark_mesh_preparing(MeshEntry& entry) {
  if (entry.runtime.daemon_context)
    entry.runtime.daemon_context = std::make_shared<const DaemonContext>(*entry.runtime.daemon_context);
  ++entry.runtime.context_generation;
  entry.runtime.attach_pending = true;
  // The reader has its own lock; both counters change under one hold, and the new attach does not
  // inherit old failures.
  if (entry.runtime.status_reader) {
    auto reader = entry.runtime.status_reader->lock("status reader");
    reader->failures = 0;
    ++reader->resets;
  }
  // A retry detail wins even over a running mesh. Without one, a running mesh stays running and
  // any other state becomes Connecting.
  if (entry.operation.preparing_detail) {
    entry.runtime.run_state.state = MeshRunState::Preparing{entry.operation.preparing_detail->reason};
  } else if (!entry.runtime.run_state.is_running()) {
    entry.runtime.run_state.state = MeshRunState::Connecting{};
  }
}

bool end_mesh_operation(AppModel& model, std::string_view mesh_id, OperationToken token) {
  return MeshOperation(model, std::string(mesh_id), token).end();
}

bool MeshOperation::holds_cancel(const ModelState& state, const MeshEntry& entry,
                                 const std::shared_ptr<CancelHandle>& handle) const {
  auto pending = state.pending_operations.find(mesh_id_);
  // The pending side compares the handle, because a cancel renews the token there; the entry side
  // goes by the shown token.
  return (pending != state.pending_operations.end() && pending->second.cancel == handle) || shows(entry);
}

bool MeshOperation::hold_cancel(std::shared_ptr<CancelHandle> handle) {
  return update_state(model_, [&](ModelState& state) {
    // A pending operation outlives its token (a cancel renews it), so the
    // handle is kept there either way and found by the cancel.
    if (auto pending = state.pending_operations.find(mesh_id_); pending != state.pending_operations.end()) {
      pending->second.cancel = std::move(handle);
      return holds(state);
    }
    MeshEntry* entry = state.find(mesh_id_);
    if (!entry || !shows(*entry)) return false;
    entry->operation.cancel = std::move(handle);
    return true;
  });
}

void MeshOperation::release_cancel(const std::shared_ptr<CancelHandle>& handle) {
  update_state(model_, [&](ModelState& state) {
    // Returns without touching the entry, which may be showing a different operation.
    if (auto pending = state.pending_operations.find(mesh_id_);
        pending != state.pending_operations.end() && pending->second.cancel == handle) {
      pending->second.cancel.reset();
      return;
    }
    // Clearing the token along with the handle ends the display, so a later hold_cancel from this
    // operation is refused.
    if (MeshEntry* entry = state.find(mesh_id_); entry && shows(*entry)) {
      entry->operation.cancel.reset();
      entry->operation.active_token.reset();
      entry->operation.progress.reset();
      entry->operation.connection_operation = false;
    }
  });
}

bool MeshOperation::end() {
  return update_state(model_, [&](ModelState& state) {
    // Tests shows rather than holds, so a cancelled operation can still close itself, while an
    // older token leaves a newer operation alone.
    if (MeshEntry* entry = state.find(mesh_id_); entry && shows(*entry)) {
      entry->operation.active_token.reset();
      entry->operation.progress.reset();
      entry->operation.connection_operation = false;
    }
    // Checked even when the token did not match. A pending operation on any mesh holds the refresh
    // back, and clearing the flag in the same update lets just one caller receive true.
    if (state.refresh_again && !state.refresh_running && state.pending_operations.empty()) {
      state.refresh_again = false;
      return true;
    }
    return false;
  });
}

void post_operation_notice(AppModel& model, std::string_view mesh_id, OperationToken token, std::string text) {
  MeshOperation(model, std::string(mesh_id), token).post_notice(std::move(text));
}

}  // namespace corvanta::app
