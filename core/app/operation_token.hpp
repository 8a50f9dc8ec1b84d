#pragma once
// Beginning and ending long operations on a mesh, and the one object through
// which every later step of such an operation reaches the mesh's entry.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/app/app_model.hpp"
#include "core/app/enrollment_contract.hpp"

namespace corvanta::app {

// The control cycle's hold on a mesh it attaches: the entry's serial and
// context generation as the cycle first saw them. A stop, a start, a context
// renewal or quitting moves one of them.
struct AttachStamp {
  uint64_t serial = 0;
  uint64_t context_generation = 0;
  friend bool operator==(const AttachStamp&, const AttachStamp&) = default;
};

// The operation token's 16 bytes, as an operation id is written: serial
// then generation, each little-endian.
OperationId token_bytes(const OperationToken& token);

// The operation a completion for `mesh_id` must carry: the pending
// operation's token first, else the entry's (serial, operation_generation).
std::optional<OperationToken> current_operation_id(const ModelState& state, std::string_view mesh_id);
std::optional<OperationToken> current_operation_id(const AppModel& model, std::string_view mesh_id);
// True when the mesh's pending operation (one that has no entry yet) is `token`'s.
bool pending_operation_is(const ModelState& state, std::string_view mesh_id, OperationToken token);
// True when the operation the entry shows is its current one, not one a
// cancel or a reload left behind.
bool shows_its_current_operation(const MeshEntry& entry);
// The token of the operation the entry shows, if any.
std::optional<OperationToken> current_operation_token(const AppModel& model, std::string_view mesh_id);

// One long operation on one mesh. Each step after the begin goes through
// `update` or `read`, which reach the entry only while the operation's token
// is still the mesh's current one: a cancel, a reload, a newer operation or
// quitting makes it stale, and the step then changes nothing.
class MeshOperation {
 public:
  MeshOperation(AppModel model, std::string mesh_id, OperationToken token)
      : model_(std::move(model)), mesh_id_(std::move(mesh_id)), token_(token) {}

  AppModel& model() { return model_; }
  const AppModel& model() const { return model_; }
  const std::string& mesh_id() const { return mesh_id_; }
  OperationToken token() const { return token_; }

  // Runs `change` on the entry (and, when it takes two arguments, the state)
  // under the state lock and commits, only while the token is current. A
  // change without a result gives whether it ran; one with a result gives it,
  // or none when stale.
  template <typename F>
  auto update(F&& change) {
    using R = decltype(call(change, std::declval<MeshEntry&>(), std::declval<ModelState&>()));
    return model_.update([&](ModelState& state) {
      MeshEntry* entry = find_current(state);
      if constexpr (std::is_void_v<R>) {
        if (!entry) return false;
        call(change, *entry, state);
        return true;
      } else {
        return entry ? std::optional<R>(call(change, *entry, state)) : std::nullopt;
      }
    });
  }

  // As `update`, without committing.
  template <typename F>
  auto read(F&& query) const {
    using R = decltype(call(query, std::declval<const MeshEntry&>(), std::declval<const ModelState&>()));
    return model_.read([&](const ModelState& state) -> std::optional<R> {
      const MeshEntry* entry = find_current(state);
      return entry ? std::optional<R>(call(query, *entry, state)) : std::nullopt;
    });
  }

  // Runs `change(entry, current)` while the entry still shows this
  // operation, current or cancelled: for recording what outside work did
  // after a cancel made the token stale. False when it did not run.
  template <typename F>
  bool update_while_shown(F&& change) {
    return model_.update([&](ModelState& state) {
      MeshEntry* entry = state.find(mesh_id_);
      if (!entry || !shows(*entry)) return false;
      change(*entry, holds(state));
      return true;
    });
  }

  // Keeps `handle`, the cancel of this operation's outside work, where a
  // cancel or quitting finds it: on the mesh's pending operation while there
  // is one, else on the entry showing this operation. False when the token is
  // no longer current: the caller then cancels the work itself.
  bool hold_cancel(std::shared_ptr<CancelHandle> handle);

  // Runs `change(entry)` while `handle` is still this operation's cancel,
  // current or cancelled. False when it did not run.
  template <typename F>
  bool update_while_holding(const std::shared_ptr<CancelHandle>& handle, F&& change) {
    return model_.update([&](ModelState& state) {
      MeshEntry* entry = state.find(mesh_id_);
      if (!entry || !holds_cancel(state, *entry, handle)) return false;
      change(*entry);
      return true;
    });
  }

  // Drops `handle` once the outside work ended; an entry that held it no
  // longer shows the operation.
  void release_cancel(const std::shared_ptr<CancelHandle>& handle);

  // Closes the operation when the entry still shows it; true when a list
  // refresh was requested meanwhile and the caller must run it now.
  bool end();

  // The "still wanted" check of waits and long steps.
  bool current() const;
  std::function<bool()> still_wanted() const;

  // Stores `text` as the mesh's notice while the token is current.
  void post_notice(std::string text);

  // The same checks for a step that holds its token as a value, against
  // the mesh's current operation `current` (none: the mesh is gone).
  static bool is_current(const std::optional<OperationToken>& current, const OperationToken& token);
  // As is_current, for a token written as its 16 bytes.
  static bool is_current(const std::optional<OperationToken>& current, const OperationId& id);
  // As is_current, also counting a later step of the same operation.
  static bool same_operation(const std::optional<OperationToken>& current, const OperationToken& token);

  // The control cycle's attach of the mesh, as the entry shows it now.
  static AttachStamp attach_stamp(const MeshEntry& entry);
  // True while the entry still attaches under `stamp` and, when given, in
  // the operation generation the cycle's outcome was read in.
  static bool attach_holds(const MeshEntry& entry, const AttachStamp& stamp,
                           std::optional<uint64_t> operation_generation = std::nullopt);

 private:
  template <typename F, typename Entry, typename State>
  static decltype(auto) call(F& f, Entry& entry, State& state) {
    if constexpr (std::is_invocable_v<F&, Entry&, State&>) {
      return f(entry, state);
    } else {
      return f(entry);
    }
  }
  // The one place that holds a token against the mesh's current one.
  bool holds(const ModelState& state) const;
  bool shows(const MeshEntry& entry) const { return entry.operation.active_token == token_; }
  bool holds_cancel(const ModelState& state, const MeshEntry& entry, const std::shared_ptr<CancelHandle>& handle) const;
  MeshEntry* find_current(ModelState& state) const;
  const MeshEntry* find_current(const ModelState& state) const;

  AppModel model_;
  std::string mesh_id_;
  OperationToken token_;
};

// A cancellation check for waits: true while the token is still current.
std::function<bool()> still_current(AppModel model, std::string mesh_id, OperationToken token);

// State lock held by the caller.
void begin_mesh_operation(MeshEntry& entry, std::string progress, bool connection_operation);
void renew_mesh_context(MeshEntry& entry);
// Stores the draft's file-sharing problem as the notice; true when there is one.
bool check_files_access_notice(MeshEntry& entry);
void mark_mesh_preparing(MeshEntry& entry);

// Closes the operation when `token` is still the entry's; true when a list
// refresh was requested meanwhile and the caller must run it now.
bool end_mesh_operation(AppModel& model, std::string_view mesh_id, OperationToken token);

void post_operation_notice(AppModel& model, std::string_view mesh_id, OperationToken token, std::string text);

}  // namespace corvanta::app
