#pragma once
// The engine's side of the preferences worker, on the GTK main thread: the
// ticket of every host whose settings the engine holds, and the settings
// changes the worker has not accepted yet. Nothing here waits: a worker that
// is busy or still loading is simply tried again at the next pass.

#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/host_key.hpp"
#include "desktop/core/viewer_settings.hpp"
#include "desktop/platform/preferences/preference_worker.hpp"

namespace corvanta::viewer {

inline constexpr size_t kRegistryTicketLimit = 64;

// Invariant: every key in `pending` has a ticket.
struct PreferenceRegistry {
  std::map<HostKey, PreferenceTicket> tickets;
  std::map<HostKey, ViewerSettings> pending;
};

// Stores the ticket (replacing the key's old one without releasing it);
// false, and the ticket dropped, when 64 other hosts hold tickets.
bool runtime_add_ticket(PreferenceRegistry& registry, const HostKey& key, PreferenceTicket ticket);

// The host's latest unsaved change; ignored for a host without a ticket.
void runtime_record_change(PreferenceRegistry& registry, const HostKey& key, const ViewerSettings& settings);

// Submits every pending change; those the worker accepted are forgotten.
void flush_pending_settings(PreferenceRegistry& registry, PreferenceShared& worker);

// Releases the tickets no viewer needs: not open, not opening, no pending
// change, and no save still running or failed.
void runtime_release_tickets(PreferenceRegistry& registry, PreferenceShared& worker,
                             const std::function<bool(const HostKey&)>& viewer_needs);
template <typename OpenViewers, typename OpeningViewers>
void runtime_release_tickets(PreferenceRegistry& registry, PreferenceShared& worker, const OpenViewers& open,
                             const OpeningViewers& opening) {
  runtime_release_tickets(registry, worker,
                          [&](const HostKey& key) { return open.contains(key) || opening.contains(key); });
}

// Drops the mesh's tickets (cancelling their entries) and pending changes.
void runtime_forget_mesh(PreferenceRegistry& registry, std::string_view mesh_id);

// Empties the registry at exit: each pending change with its host's ticket.
std::vector<std::pair<PreferenceTicket, ViewerSettings>> take_final_settings(PreferenceRegistry& registry);

}  // namespace corvanta::viewer
