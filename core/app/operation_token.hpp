#pragma once
// Beginning and ending long operations on a mesh, and the token a returning
// step must still hold for its result to be applied.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"

namespace corvanta::app {

// The operation a completion for `mesh_id` must carry: the pending
// operation's token first, else the entry's (serial, operation_generation).
std::optional<OperationToken> current_operation_id(const ModelState& state, std::string_view mesh_id);
std::optional<OperationToken> current_operation_id(const AppModel& model, std::string_view mesh_id);
std::optional<OperationToken> current_operation_token(const AppModel& model, std::string_view mesh_id);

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
