#pragma once
// The one way new workflow state enters the pages: on every wake it copies
// the view slot into the main window's values, keeps the create-or-join form
// consistent with the projection and applies pending keyboard focus moves.

#include <atomic>
#include <memory>
#include <optional>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/main_window_content.hpp"
#include "vyx/engine/task.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {

// The page the shown one was opened from and the item that had the focus
// there: going back to that page gives the item its focus again.
struct PageOpener {
  uint8_t page = 0;
  key_focus::FocusedKey key;
};

struct ViewUpdateHandles {
  std::shared_ptr<view::SharedViewState> view_state;
  std::shared_ptr<view::PendingReplacementSlot> pending_replacement;
  std::shared_ptr<std::atomic<bool>> replacement_confirmed_mirror;
  std::optional<key_focus::KeyFocusContext> focus;
  MainWindowValues values;
  std::shared_ptr<std::optional<PageOpener>> opener = std::make_shared<std::optional<PageOpener>>();
};

// One update; runs on the engine thread inside an action.
void apply_view_update(const ViewUpdateHandles& handles);

// Runs an update under `owner` for every wake until the shell drops its
// senders or the owner is gone.
vyx::Task view_update_task(vyx::Receiver<view::ViewWake> wakes, ViewUpdateHandles handles, vyx::Scope owner);

}  // namespace corvanta::app::pages
