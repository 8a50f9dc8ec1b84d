#pragma once
// The settings page: one mesh's settings summary as titled cards of labelled
// rows, each row with the editor its key calls for. Nothing is applied
// here: edits go to the workflow and come back through the projection.

#include <optional>
#include <string>
#include <string_view>

#include "src/app/pages/main_window_content.hpp"
#include "src/app/pages/setting_editors.hpp"

namespace corvanta::app::pages {

enum class SettingsRowKind : uint8_t { Text, AccessLevel, Toggle };

struct SettingsRowClass {
  std::optional<std::string_view> explanation;
  SettingsRowKind kind = SettingsRowKind::Text;
  bool nested = false;
};

// What a row's key alone decides; rows outside the table are plain text rows.
SettingsRowClass settings_row_kind(texts::SettingsRowKey row);

// The summary without its "Move mesh" rows unless this device is exactly
// "Owner" or "Admin" of a membership that is not legacy.
texts::SettingsSummary settings_move_mesh_rows(texts::SettingsSummary summary, std::string_view own_role, bool legacy);

struct SettingsPageInputs {
  vyx::Signal<MeshList> mesh_list;
  vyx::Signal<std::optional<WorkflowProjection>> projection;
  view::Palette palette;
  vyx::Sender<UiAction> sender;
};

// The page built once from the values as they are now; its rows follow the
// projection by themselves from then on.
vyx::Element settings_page(const SettingsPageInputs& in);

// The settings region: builds the page afresh only when the chosen mesh, the
// presence of a projection, the legacy flag, the own role or the summary's
// sections and rows change, so that a status poll keeps what was typed.
vyx::Element settings_region(SettingsPageInputs in);

}  // namespace corvanta::app::pages
