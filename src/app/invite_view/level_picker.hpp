#pragma once
// The access-level picker of the add-device wizard's sharing step: a compact
// drop-down of Off, Owner, Admins and Members for one service, refusing the
// levels wider than a cap (Writes never wider than Files). It only posts the
// choice; the next projection brings the new level back.

#include <cstddef>
#include <cstdint>
#include <vector>
#include <optional>
#include <string>

#include "core/rules/access_level.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/components/select.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::invite_view {

using workflow::UiAction;

// The service a level belongs to, as SetShareLevel carries it. Not the
// order of FirstJoinLevels, nor of the texts' service codes.
enum class SharedService : uint8_t { Shell = 0, Files = 1, Writes = 2, Ports = 3, RemoteDesktop = 4 };

inline constexpr const char* kWiderThanFilesNote = "Can't be wider than Files";
inline constexpr float kLevelPickerWidth = 110;

// How many drop-down lists are open inside the sharing page, provided to
// what the page builds; the page's Escape waits while any is.
struct PopupCounter {
  vyx::Signal<std::size_t> open;
};

struct LevelPostingContext {
  vyx::Sender<UiAction> sender;
  SharedService service = SharedService::Shell;
  bool no_folder = false;  // no export folder chosen yet
};

// "Off", "Owner", "Admins", "Members".
std::string level_picker_label(AccessLevel level);

// The four options, those wider than `cap` disabled.
std::vector<vyx::SelectOption> level_options(std::optional<AccessLevel> cap);

// The selection callback: nothing for an unknown word, none or the current
// level; Files without a folder asks for one first; else SetShareLevel.
void choose_level(const std::optional<std::string>& word, AccessLevel current, const LevelPostingContext& context);

// One row of the open list: the label (bold when current), the cap's note
// and a check mark that shows only on the current level.
vyx::Element level_option_row(const vyx::SelectOption& option, AccessLevel current, std::optional<AccessLevel> cap,
                              const view::Palette& palette);

// The picker; disabled, it is faded, cannot open and leaves the focus
// order. Counts itself in the popup counter of the context while open.
vyx::Element level_picker(float width, std::string label, AccessLevel current, std::optional<AccessLevel> cap,
                          bool disabled, const view::Palette& palette, LevelPostingContext context);

}  // namespace corvanta::app::invite_view
