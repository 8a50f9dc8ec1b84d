#pragma once
// The body of the main window: the reactive values every page reads, the
// task that keeps them in step with the workflow, and the page regions of
// which at most one shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/view/view_context.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

using workflow::MeshRow;
using workflow::UiAction;
using workflow::WorkflowProjection;

inline constexpr uint8_t kMeshPage = 0;
inline constexpr uint8_t kSettingsPage = 1;
inline constexpr uint8_t kCreateOrJoinPage = 2;

struct MeshList {
  std::vector<MeshRow> meshes;
  std::optional<std::string> selected_mesh_id;
  friend bool operator==(const MeshList&, const MeshList&) = default;
};

// The row of the selected mesh, else the first row, else none.
const MeshRow* current_mesh_row(const std::vector<MeshRow>& meshes, const std::optional<std::string>& selected);
const MeshRow* current_mesh_row(const MeshList& list);

// What the create-or-join form holds; kept here so that it outlives the page.
struct CreateJoinFormState {
  vyx::Signal<bool> join_selected;
  vyx::Signal<bool> custom_rendezvous;
  vyx::Signal<std::string> display_name;
  vyx::Signal<std::string> mesh_name;
  vyx::Signal<std::string> invite_link;
  vyx::Signal<std::string> rendezvous_address;
  vyx::Signal<std::string> rendezvous_password;
  vyx::Signal<bool> replacement_confirmed;
  vyx::Signal<bool> new_overlay_network;
  vyx::Signal<bool> keep_current_name;
  friend bool operator==(const CreateJoinFormState&, const CreateJoinFormState&) = default;
};

struct MainWindowValues {
  vyx::Signal<MeshList> mesh_list;
  vyx::Signal<uint8_t> page;
  vyx::Signal<std::optional<WorkflowProjection>> projection;
  CreateJoinFormState form;
  // The display name the window itself last put in the form: while the form
  // still holds it, the user has not typed one of their own.
  vyx::Signal<std::string> filled_display_name;
  friend bool operator==(const MainWindowValues&, const MainWindowValues&) = default;
};

// Creates the values under the current scope, from a snapshot.
MainWindowValues create_main_window_values(const view::ViewSnapshot& snapshot);

// The four page regions over the values; the invite region shows while an
// invite flow is open, else the region of the selected page.
vyx::Element page_regions(const MainWindowValues& values, const view::Palette& palette,
                          vyx::Sender<UiAction> sender);

// The root view's render: reads the view slot once, creates the values and
// the focus root, starts the view update task and returns the body.
vyx::RenderFn main_window_content(const view::AppViewContext& context);

}  // namespace corvanta::app::pages
