#pragma once
// This computer's desktop as the stand-in daemon hosts it: the desktop_host
// part of its status while the mesh's desktop access is not off, and the
// `desktop_consent` request that asks again for or withdraws the approval.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "sim/mesh/mesh_state.hpp"

namespace corvanta::sim {

// The desktop_host object the daemon starts with: Wayland, no blockers,
// sharing declined (consent 3), "ask_again" offered, revision 1, session
// "sim-1"; every member of the fault script's object (JSON text, or empty)
// replaces the default of its name.
std::string initial_hosted_desktop(std::string_view script_object);

// Adds desktop_hosting, desktop_screen_recording and desktop_host to a
// status reply while the mesh's desktop access is not off.
void add_hosted_desktop(nlohmann::ordered_json& status, const MeshState& state);

// {"kind":"ok"}: "ask_again" sets consent 2, "revoke" 4, and either raises
// consent_rev by one. Any other action is an error.
nlohmann::ordered_json answer_desktop_consent(MeshState& state, const nlohmann::json& request);

}  // namespace corvanta::sim
