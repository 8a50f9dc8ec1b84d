// The viewer window's status card as the window drives it: which card its
// overlay calls for, and what a card button does (take over asks first).
#include <algorithm>

#include "desktop/core/status_card.hpp"
#include "core/base/fill_name.hpp"
#include "src/app/native/viewer_status_card.hpp"
#include "src/app/native/viewer_window.hpp"

namespace corvanta::app::native {

namespace {

constexpr uint8_t kTakeOverAction = static_cast<uint8_t>(desktop::DesktopAction::TakeOver);
constexpr uint8_t kTryAgainAction = static_cast<uint8_t>(desktop::DesktopAction::TryAgain);
constexpr int kTakeOverResponse = 0;

}  // namespace

void ViewerWindow::update_status_card() {
  std::optional<desktop::StatusCard> card;
  if (overlay_state_.shows_card()) {
    // A window-side condition ends the session it names.
    const desktop::ViewerStatus status =
        overlay_state_.kind == desktop::WindowOverlay::Kind::WindowCondition
            ? desktop::ViewerStatus{desktop::ViewerStatus::Kind::Ended, *overlay_state_.state}
            : status_;
    card = desktop::status_card_model(status, title_,
                                      [this](uint8_t action) { return link_->action_refusal(action); });
  }
  status_card_->show(card);
}

void ViewerWindow::card_action(uint8_t action) {
  if (closed_) return;
  if (action != kTakeOverAction) {
    // A refused button was drawn disabled; a click that reaches here anyway does nothing.
    if (link_->action_refusal(action)) return;
    if (action == kTryAgainAction) {
      (void)link_->retry_session();
    } else {
      (void)link_->perform_action(action);
    }
    return;
  }
  if (prompt_open_) return;
  open_prompt(fill_name("Take over {}?", title_),
              fill_name("Someone else is viewing {}. Taking over ends their session.", title_), "Take Over", "Cancel",
              &ViewerWindow::answer_take_over);
}

void ViewerWindow::answer_take_over(int response) {
  prompt_open_ = false;
  if (!closed_) refresh();
  // Only while the state still offers it: the session may have moved on
  // while the prompt was open. Closing the prompt counts as "Cancel".
  std::vector<desktop::DesktopAction> offered;
  if (overlay_state_.shows_card()) offered = desktop::desktop_state_actions(*overlay_state_.state);
  const bool still_offered = std::ranges::find(offered, desktop::DesktopAction::TakeOver) != offered.end();
  if (response == kTakeOverResponse && still_offered && !closed_ && !link_->action_refusal(kTakeOverAction)) {
    (void)link_->perform_action(kTakeOverAction);
  }
}

}  // namespace corvanta::app::native
