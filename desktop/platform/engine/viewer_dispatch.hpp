#pragma once
// The engine's pass on the GTK main thread, run by the window shell's pump
// and after every user action: follows the workflow's rows and the system's
// sleep, turns desktop-open requests into viewer windows once their host's
// settings are loaded, keeps the open windows in step with their targets
// and refreshes them. A pass never waits.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/glib_ptr.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_window_handle.hpp"

namespace corvanta::viewer {

inline constexpr std::string_view kNoSleepFollowText =
    "Remote desktop cannot follow system sleep; viewers stay open.";

// The workflow as the pass uses it.
struct DispatchWorkflow {
  std::function<std::vector<ViewerOpenAsk>()> take_pending_opens;
  // The control socket path the mesh's instance resolves to now; none when
  // it cannot be built.
  std::function<std::optional<std::string>(std::string_view mesh_id)> control_socket_of;
  std::function<void(bool)> set_viewer_active;
  std::function<void()> refresh_recovery;
  // The application new viewer windows join (none without one). Asked only
  // by a pass that has work: the pump passes 25 times a second.
  std::function<glib::ObjectPtr<GtkApplication>()> application;
};

void viewer_engine_dispatch(ViewerEngine& engine, const DispatchWorkflow& workflow);

// Whether the engine currently wants the workflow's fast refresh: a request
// waits or a window is open.
bool viewer_engine_busy(const ViewerEngineState& state);

// What a window's link does when it closes: the host leaves the owner, its
// sound retires and its picture is released. Only the window that holds the
// host's current token may do this.
void release_viewer_host(ViewerEngineState& state, const HostKey& host, const std::shared_ptr<const void>& token);

// Closes every window of the mesh, or every window (none), after the table's borrow ended.
void close_mesh_viewer_windows(BorrowCell<ViewerWindowTable>& table, std::string_view mesh);
void close_all_viewer_windows(BorrowCell<ViewerWindowTable>& table);

}  // namespace corvanta::viewer
