#pragma once
// The access level selectors of the settings page ("Shell", "Files",
// "Writes", "Ports", "Desktop") and the rows of their open lists. Both read
// the chosen mesh's draft from the projection, so a new draft moves every
// selector, mark and note at once; choosing only posts the edit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/pages/setting_editors.hpp"
#include "src/app/texts/settings_summary.hpp"
#include "vyx/components/select.hpp"

namespace corvanta::app::pages {

inline constexpr std::string_view kAccessOptionClass =
    "rounded-md focus:bg-black/8 dark:focus:bg-white/8 disabled:opacity-50";

// The service a selector row sets; none for a row that sets no access level.
std::optional<AccessService> access_service_of_row(texts::SettingsRowKey row);

// "off", "owner", "admin", "member" and back; other words have no level.
std::optional<AccessLevel> access_level_of_word(std::string_view word);
std::string_view access_level_value_word(AccessLevel level);

AccessLevel draft_access_level(const config::PeerSettings& draft, AccessService service);

// Why an option cannot apply to the draft, if it cannot: Files needs an
// export folder, Writes can't be wider than Files.
std::optional<std::string> sharing_level_note(AccessService service, AccessLevel option,
                                              const config::PeerSettings& draft);

// The four options with their disabled flags; none without the mesh's entry.
std::vector<vyx::SelectOption> access_level_options(const std::optional<WorkflowProjection>& projection,
                                                    const std::optional<std::string>& mesh_id, AccessService service);
// The draft's level as a value word; none without the mesh's entry.
std::optional<std::string> access_level_value(const std::optional<WorkflowProjection>& projection,
                                              const std::optional<std::string>& mesh_id, AccessService service);
// The draft's level as the summary words it ("Admins"), else `summary_value`.
std::string access_level_trigger_text(const std::optional<WorkflowProjection>& projection,
                                      const std::optional<std::string>& mesh_id, AccessService service,
                                      const std::string& summary_value);

// Posts the level of `word` for `service` with the entry's token; an unknown
// word, no projection or no entry posts nothing.
void on_access_level_chosen(const SettingsPageState& state, AccessService service, std::string_view word);

// One option of an open list: its label, the note of a rule that limits it,
// and a check mark on the draft's level.
vyx::Element sharing_level_row(vyx::SelectOption option, std::optional<std::string> mesh_id,
                               vyx::Signal<std::optional<WorkflowProjection>> projection, AccessService service,
                               const view::Palette& palette);

// The selector of a row, focusable under the row's label.
vyx::Element access_level_selector(std::string label, AccessService service, std::string summary_value,
                                   const SettingsPageState& state);

}  // namespace corvanta::app::pages
