#pragma once
// Small widgets of the add-device wizard: the notice dialog, the success
// badge, the numbered step, the text link button, the wizard's key bindings
// and a ready SVG text shown as an image.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::invite_view {

using workflow::UiAction;

// Binds `key` (with `modifiers`, "" for none, else joined by '+') on the
// current focus scope, posting `action`, until the current element or effect
// is cleaned up. A key the scope cannot bind aborts the process.
void first_join_focus_bindings(std::string_view key, std::string_view modifiers, vyx::Sender<UiAction> sender,
                               UiAction action);
// Escape closes the invite while the page lives.
void invite_focus_bindings(vyx::Sender<UiAction> sender);

// A full-window scrim with a centred card; Escape and "OK" post
// DismissRoleNotice.
vyx::Element notice_dialog(std::string title, std::string message, const view::Palette& palette,
                           vyx::Sender<UiAction> sender);

// A ring of `diameter` px centred in the badge's 110 x 112 box.
vyx::Element halo_ring(vyx::ThemedColor accent, float diameter, float opacity);
// A white check mark in a glowing accent disc.
vyx::Element success_badge(const view::Palette& palette);

// The step's number in a tinted circle, then `content` in a row.
vyx::Element numbered_step(uint8_t number, vyx::ThemedColor colour, std::vector<vyx::Element> content);

// A focusable text that runs `on_click`; its focus id is its text.
vyx::Element text_link_button(vyx::ThemedColor colour, std::string label, std::function<void()> on_click);

// A joined page's headline: its pieces in bold 17 px, each in its colour,
// centred and wrapped inside the page when they do not fit on one line.
struct HeadlinePiece {
  std::string text;
  vyx::ThemedColor colour;
};
vyx::Element joined_headline(std::vector<HeadlinePiece> pieces);

// A finished SVG text as an image element.
vyx::Element svg_text_image(std::string svg, vyx::Styles styles);

}  // namespace corvanta::app::invite_view
