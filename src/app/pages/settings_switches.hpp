#pragma once
// The two live switches of the settings page's General section: "Launch at
// login", which writes this computer's autostart entry from the page itself,
// and "Require approval to join", which asks the workflow and shows what the
// projection says.

#include <string>

#include "src/app/pages/setting_editors.hpp"

namespace corvanta::app::pages {

// The row's control: reads the autostart entry once when built; "Unavailable"
// and locked when its place cannot be found. A failed change shows
// "Couldn't change: " with the error beside the switch, and the switch the
// state found on disk.
vyx::Element launch_at_login_editor(const view::Palette& palette);

// The approval switch with the workflow's preference message beside it; it
// shows `initial` while no projection is there.
vyx::Element approval_switch_editor(const SettingsPageState& state, bool initial);

}  // namespace corvanta::app::pages
