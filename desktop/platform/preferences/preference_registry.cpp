/*
 * Keeps the engine's tickets and its unaccepted changes in step with the worker. A change is
 * recorded for a host that holds a ticket and offered at each flush until the worker takes it; a
 * ticket is handed back once no viewer, change or save needs it. The maps have no lock of their
 * own, so callers must stay on one thread.
 */
#include "desktop/platform/preferences/preference_registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvanta::viewer {

namespace {

// Aborts on a miss, since a pending change without a ticket breaks the registry's invariant. The
// reference points into the map.
const PreferenceTicket& ticket_of(const PreferenceRegistry& registry, const HostKey& key) {
  auto found = registry.tickets.find(key);
  if (found == registry.tickets.end()) {
    std::fputs("corvanta: no entry found for key\n", stderr);
    std::abort();
  }
  return found->second;
}

}  // namespace

bool runtime_add_ticket(PreferenceRegistry& registry, const HostKey& key, PreferenceTicket ticket) {
  auto found = registry.tickets.find(key);
  // Looked up before the limit check, so a known host can replace its ticket even when 64 are
  // held.
  if (found != registry.tickets.end()) {
    found->second = std::move(ticket);
    return true;
  }
  if (registry.tickets.size() >= kRegistryTicketLimit) return false;
  registry.tickets.emplace(key, std::move(ticket));
  return true;
}

void runtime_record_change(PreferenceRegistry& registry, const HostKey& key, const ViewerSettings& settings) {
  if (registry.tickets.contains(key)) registry.pending.insert_or_assign(key, settings);
}

void flush_pending_settings(PreferenceRegistry& registry, PreferenceShared& worker) {
  std::erase_if(registry.pending, [&](const auto& change) {
    return submit_viewer_settings(worker, ticket_of(registry, change.first), change.second).has_value();
  });
}

void runtime_release_tickets(PreferenceRegistry& registry, PreferenceShared& worker,
                             const std::function<bool(const HostKey&)>& viewer_needs) {
  std::erase_if(registry.tickets, [&](const auto& item) {
    const auto& [key, ticket] = item;
    if (viewer_needs(key) || registry.pending.contains(key)) return false;
    auto status = poll_preference_entry(worker, ticket);
    // A stale ticket no longer reaches a live entry and may go. Any other refusal says nothing
    // about the save, so the ticket stays.
    if (!status && status.error() != PreferenceRefusal::Stale) return false;
    // A save still to finish, or a failure still to report, keeps the ticket.
    if (status && status->save.kind != SaveState::Kind::Idle) return false;
    // If the worker is busy the ticket stays, but its cancel flag is already raised; the next pass
    // polls it as stale and releases again.
    return release_preference_ticket(worker, ticket).has_value();
  });
}

void runtime_forget_mesh(PreferenceRegistry& registry, std::string_view mesh_id) {
  std::erase_if(registry.tickets, [&](const auto& item) {
    if (item.first.mesh_id != mesh_id) return false;
    item.second.cancel->store(true);
    return true;
  });
  std::erase_if(registry.pending, [&](const auto& item) { return item.first.mesh_id == mesh_id; });
}

std::vector<std::pair<PreferenceTicket, ViewerSettings>> take_final_settings(PreferenceRegistry& registry) {
  std::vector<std::pair<PreferenceTicket, ViewerSettings>> finals;
  for (auto& [key, settings] : registry.pending) {
    auto found = registry.tickets.find(key);
    if (found != registry.tickets.end()) finals.emplace_back(found->second, settings);
  }
  registry.pending.clear();
  registry.tickets.clear();
  return finals;
}

}  // namespace corvanta::viewer
