/*
 * Builds an invitation session from the model's context, and reads a mesh's peer names through the
 * source its entry holds.
 */
#include "core/app/model_services.hpp"

#include "core/app/model_access.hpp"
#include "core/app/model_queries.hpp"

namespace corvanta::app {

std::shared_ptr<InviteSession> new_invite_session(const AppModel& model, std::string_view mesh_id) {
  const ModelContext& context = model.context();
  return invite_session_new(context.endpoint_probe, std::string(mesh_id), context.clock, kInviteTtlSecs,
                            invite_requires_approval(model));
}

PeerNames peer_names(const AppModel& model, std::string_view mesh_id) {
  // The copied pointer keeps the source alive for the read below, even if the entry is removed
  // meanwhile.
  auto source = read_state(model, [&](const ModelState& state) -> std::shared_ptr<PeerNameSource> {
    const MeshEntry* entry = state.find(mesh_id);
    return entry ? entry->runtime.peer_name_source : nullptr;
  });
  return source ? source->peer_names() : PeerNames{};
}

}  // namespace corvanta::app
