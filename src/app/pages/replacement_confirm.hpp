#pragma once
// The warning and confirmation box of a membership replacement, and the
// checkbox row the create-and-join form shares with it.

#include <optional>
#include <string>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

inline constexpr const char* kOwnerReplacementWarning =
    "Make this device the owner of a replacement mesh. Other devices must rejoin with a fresh invitation. A new "
    "overlay network changes every overlay IP.";
inline constexpr const char* kRejoinReplacementWarning =
    "Replace this local membership using a fresh invitation. The current membership is kept until verified "
    "enrollment is durable.";

// The box drawn from `flag`'s current value.
vyx::Element checkbox_box(const view::Palette& palette, vyx::Signal<bool> flag);

// A checkbox bound to `flag`, `text` beside the box; `key` is its accessible
// label and its focus item "check:<key>".
vyx::Element checkbox_row(vyx::Signal<bool> flag, std::string text, std::string key, const view::Palette& palette);

// Nothing while no replacement is recorded, else its warning and the box
// that confirms it.
vyx::Element membership_replacement_confirm(const view::Palette& palette,
                                            vyx::Signal<std::optional<workflow::WorkflowProjection>> projection,
                                            vyx::Signal<bool> replacement_confirmed);

}  // namespace corvanta::app::pages
