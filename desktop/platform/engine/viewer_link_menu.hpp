#pragma once
// The engine's side of a viewer window's menu: what the menu reads of a
// host (its entry in the owner, its sound and the audio table's clear), and
// the commands the menu sends back. The link's `menu_items` and
// `menu_command` are built on these. GTK main thread only.

#include <optional>
#include <string>

#include "desktop/core/host_key.hpp"
#include "desktop/core/viewer_menu_model.hpp"

namespace corvanta::viewer {

struct ViewerEngineState;

// None when the owner holds no entry for the host.
std::optional<MenuHostState> menu_host_state(ViewerEngineState& state, const HostKey& host);

// Carries out a menu command for the host of a live engine: none when it was
// carried out, else the refusal to show. Saved settings go through the
// engine's change listener.
std::optional<std::string> run_menu_command(ViewerEngineState& state, const HostKey& host, ViewerCommand command);

}  // namespace corvanta::viewer
