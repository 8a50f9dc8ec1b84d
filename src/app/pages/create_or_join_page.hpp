#pragma once
// The page on which the user creates a mesh, joins one with an invite link,
// or carries out a membership replacement asked for elsewhere. A fixed frame:
// only the tabs, the membership panel, the confirmation and the form follow
// the projection.

#include <array>
#include <optional>
#include <string>

#include "src/app/pages/main_window_content.hpp"
#include "src/app/view/palette.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

using SegmentLabels = std::array<std::string, 2>;

// The two segments' text; `active` picks the weight and colour.
vyx::Element segment_label(const std::string& label, bool active, const view::Palette& palette);
// Segment `index` (0 or 1) is active while `join_selected` equals index 1.
vyx::Element segment_button(const SegmentLabels& labels, vyx::Signal<bool> join_selected, uint8_t index,
                            const view::Palette& palette);
vyx::Element segmented_control(const SegmentLabels& labels, vyx::Signal<bool> join_selected,
                               const view::Palette& palette);
// The tab strip: gone, with no space kept, while a replacement is recorded.
vyx::Element create_join_tabs(vyx::Signal<std::optional<WorkflowProjection>> projection,
                              vyx::Signal<bool> join_selected, const view::Palette& palette);

vyx::Element create_or_join_page(CreateJoinFormState form, const view::Palette& palette, vyx::Sender<UiAction> sender,
                                 vyx::Signal<std::optional<WorkflowProjection>> projection);

}  // namespace corvanta::app::pages
