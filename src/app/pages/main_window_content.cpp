/*
 * Builds the main window's body from one snapshot of the view state. The snapshot is copied under
 * its lock and turned into signals, and those same values go both to the update task and to the
 * regions that render from them. On screen, a startup failure takes precedence over everything
 * else, then an open invite, then the selected page.
 */
#include "src/app/pages/main_window_content.hpp"

#include "src/app/invite_view/invite_wizard_view.hpp"
#include "src/app/pages/create_or_join_page.hpp"
#include "src/app/pages/mesh_page.hpp"
#include "src/app/pages/settings_page.hpp"
#include "src/app/pages/view_update_task.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/engine/task.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

// Captured by value in the render closures, which run after page_regions has returned.
struct RegionInputs {
  MainWindowValues values;
  view::Palette palette;
  vyx::Sender<UiAction> sender;
};

// An open invite wins over whatever page is selected, and a page number other than the three known
// ones gives an empty element. For the pages wrapped in a component here, the outer function sets
// up and returns the inner one, which renders.
vyx::Element region_for(const RegionInputs& in, bool invite, uint8_t page) {
  if (invite) return invite_view::invite_region(in.values.projection, in.palette, in.sender, in.values.form.join_selected);
  switch (page) {
    case kMeshPage:
      return vyx::component("MeshPageRegion", [in] {
        return vyx::RenderFn([in] { return mesh_page(in.values.mesh_list, in.values.projection, in.palette, in.sender); });
      });
    case kSettingsPage:
      return settings_region(SettingsPageInputs{in.values.mesh_list, in.values.projection, in.palette, in.sender});
    case kCreateOrJoinPage:
      return vyx::component("CreateOrJoinRegion", [in] {
        return vyx::RenderFn(
            [in] { return create_or_join_page(in.values.form, in.palette, in.sender, in.values.projection); });
      });
    default:
      return vyx::empty();
  }
}

}  // namespace

// The result points into `meshes`, so it lasts only while that vector lives unchanged. A selection
// that matches no row is treated like no selection: with rows a and b and c selected, the result
// is a.
const MeshRow* current_mesh_row(const std::vector<MeshRow>& meshes, const std::optional<std::string>& selected) {
  if (meshes.empty()) return nullptr;
  if (selected) {
    for (const MeshRow& row : meshes) {
      if (row.instance == *selected) return &row;
    }
  }
  return &meshes.front();
}

const MeshRow* current_mesh_row(const MeshList& list) { return current_mesh_row(list.meshes, list.selected_mesh_id); }

MainWindowValues create_main_window_values(const view::ViewSnapshot& snapshot) {
  const MeshRow* current = current_mesh_row(snapshot.meshes(), snapshot.selected_mesh_id());
  auto flag = [](bool value) { return vyx::create_signal(value, vyx::by_value<bool>()); };
  auto words = [](std::string value) { return vyx::create_signal(std::move(value), vyx::by_value<std::string>()); };
  // Empty rather than a made-up name: the field's placeholder says "This
  // device", and the first projection brings the computer's name.
  const std::string display_name = current ? current->device_name : std::string();
  MainWindowValues values;
  values.mesh_list =
      vyx::create_signal(MeshList{snapshot.meshes(), snapshot.selected_mesh_id()}, vyx::by_value<MeshList>());
  values.page = vyx::create_signal(snapshot.page(), vyx::by_value<uint8_t>());
  values.projection = vyx::create_signal(snapshot.projection, vyx::by_value<std::optional<WorkflowProjection>>());
  values.form = CreateJoinFormState{
      .join_selected = flag(false),
      .custom_rendezvous = flag(false),
      .display_name = words(display_name),
      .mesh_name = words({}),
      .invite_link = words({}),
      .rendezvous_address = words({}),
      .rendezvous_password = words({}),
      .replacement_confirmed = flag(false),
      .new_overlay_network = flag(false),
      .keep_current_name = flag(true),
  };
  // Starts with the same text as the form's display name but is a signal of its own. With "laptop"
  // in both, typing changes only the form's copy, and the difference then shows that the user has
  // edited it.
  values.filled_display_name = words(display_name);
  return values;
}

vyx::Element page_regions(const MainWindowValues& values, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  RegionInputs in{values, palette, std::move(sender)};
  return vyx::component("PageRegions", [in]() -> vyx::RenderFn {
    // Only a change of the invite's presence or of the page picks another region.
    auto invite = vyx::create_memo<bool>(
        [projection = in.values.projection] {
          // A projection that has not arrived yet counts as no open invite.
          return projection.with([](const std::optional<WorkflowProjection>& p) { return p && p->invite_wizard.has_value(); });
        },
        vyx::by_value<bool>());
    return [in, invite]() -> vyx::Element {
      // Both values are read before region_for chooses, so the page is read even while an invite
      // covers it.
      return vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0))
          .child(region_for(in, invite.get(), in.values.page.get()));
    };
  });
}

vyx::RenderFn main_window_content(const view::AppViewContext& context) {
  const view::Palette palette = view::theme_palette();
  view::ViewSnapshot snapshot;
  {
    // The lock covers only the copy; the signals, the focus root and the task are set up after it
    // is released.
    std::lock_guard lock(context.view_state->mutex);
    snapshot = context.view_state->snapshot;
  }
  MainWindowValues values = create_main_window_values(snapshot);
  key_focus::KeyFocusContext focus = key_focus::key_focus_root(context.wake_sender);
  ViewUpdateHandles handles{context.view_state, context.pending_replacement, context.replacement_confirmed, focus,
                            values};
  // With no current executor the content is still built, but the update task is not started.
  if (vyx::Executor::current()) {
    vyx::spawn_local(view_update_task(context.wake_receiver, std::move(handles), vyx::Scope::current()));
  }
  // A start-up that failed leaves nothing to show but why.
  auto failure = vyx::create_memo<std::optional<std::string>>(
      [projection = values.projection] {
        return projection.with([](const std::optional<WorkflowProjection>& p) {
          return p ? p->startup_failure : std::optional<std::string>();
        });
      },
      vyx::by_value<std::optional<std::string>>());
  // Created once, outside the body's render, so each render places the same element instead of
  // building new regions.
  vyx::Element regions = page_regions(values, palette, context.actions->sender);
  // Hint bubbles show over the whole body, never cut by the box of what they explain.
  vyx::Element body = vyx::component("WindowBody", [failure, palette, regions]() -> vyx::RenderFn {
    return [failure, palette, regions]() -> vyx::Element {
      vyx::Element column = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0));
      if (std::optional<std::string> text = failure.get()) {
        // The page's own inset: the text never touches the window's edge.
        column.styles().padding(14).gap(8);
        // Only the first line break splits: "A\nB\nC" gives "A" as the headline and "B\nC" below
        // it. Without a break `cut` is npos, so the first substr takes the whole text and no
        // second paragraph is added.
        const size_t cut = text->find('\n');
        column.child(view::styled_paragraph(text->substr(0, cut), 400, palette.text_primary, 13));
        if (cut != std::string::npos) {
          column.child(view::styled_paragraph(text->substr(cut + 1), 400, palette.text_secondary, 12));
        }
        return column;
      }
      return column.child(regions);
    };
  });
  vyx::Element area = vyx::tooltip_area(std::move(body), vyx::Styles().grow(1).shrink(1).basis(0).min_height(0));
  return [area]() -> vyx::Element { return area; };
}

}  // namespace corvanta::app::pages
