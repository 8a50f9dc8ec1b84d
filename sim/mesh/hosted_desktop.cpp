/*
 * Holds the hosted desktop as JSON text in the mesh state and turns it into status members and
 * consent changes. Both paths parse that text, with the defaults standing in while it is empty,
 * and a consent request writes the whole object back for the next status to show. Nothing here
 * takes a lock, so callers must keep two threads from using one state at once.
 */
#include "sim/mesh/hosted_desktop.hpp"

#include <nlohmann/json.hpp>

namespace corvanta::sim {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::uint64_t kConsentApproved = 0;
constexpr std::uint64_t kConsentWillPrompt = 2;
constexpr std::uint64_t kConsentStopped = 4;

// A state that was never given its start-up object holds the defaults.
ordered_json hosted_desktop_of(const MeshState& state) {
  return ordered_json::parse(state.desktop_host.empty() ? initial_hosted_desktop({}) : state.desktop_host);
}

}  // namespace

std::string initial_hosted_desktop(std::string_view script_object) {
  ordered_json host = {{"backend", "wayland"},
                       {"blockers", 0},
                       {"consent", 3},
                       {"consent_actions", ordered_json::array({"ask_again"})},
                       {"consent_rev", 1},
                       {"session", "sim-1"}};
  if (!script_object.empty()) {
    const ordered_json script = ordered_json::parse(script_object);
    // Replacement is by whole member: a scripted consent_actions array takes the place of the
    // default one and is not merged with it.
    for (const auto& [key, value] : script.items()) host[key] = value;
  }
  return host.dump();
}

void add_hosted_desktop(ordered_json& status, const MeshState& state) {
  const auto level = state.access.find("desktop");
  if (level == state.access.end() || level->second == "off") return;
  ordered_json host = hosted_desktop_of(state);
  const auto consent = host.find("consent");
  status["desktop_hosting"] = true;
  // A script may give consent any JSON type, so the type is tested before get, which would throw
  // on a string.
  status["desktop_screen_recording"] =
      consent != host.end() && consent->is_number_unsigned() && consent->get<std::uint64_t>() == kConsentApproved;
  status["desktop_host"] = std::move(host);
}

ordered_json answer_desktop_consent(MeshState& state, const json& request) {
  const auto action = request.find("action");
  const bool ask_again = action != request.end() && *action == "ask_again";
  const bool revoke = action != request.end() && *action == "revoke";
  if (!ask_again && !revoke) {
    return {{"kind", "error"}, {"message", "invalid request: 'action' must be \"ask_again\" or \"revoke\""}};
  }
  ordered_json host = hosted_desktop_of(state);
  host["consent"] = ask_again ? kConsentWillPrompt : kConsentStopped;
  const auto rev = host.find("consent_rev");
  // A revision that is missing or not an unsigned number restarts at 1; the default 1 becomes 2.
  host["consent_rev"] = rev != host.end() && rev->is_number_unsigned() ? rev->get<std::uint64_t>() + 1 : 1;
  state.desktop_host = host.dump();
  return {{"kind", "ok"}};
}

}  // namespace corvanta::sim
