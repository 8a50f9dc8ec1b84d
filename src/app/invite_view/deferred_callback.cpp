/*
 * Completes a shared cell when a timer fires and wakes the one waiter it can hold.
 */
#include "src/app/invite_view/deferred_callback.hpp"

#include <utility>

namespace corvanta::app::invite_view {

void CompletionCell::finish() {
  complete_ = true;
  // The exchange empties waiter_ before the call, so a second finish() wakes nobody.
  if (std::optional<vyx::Waker> waiter = std::exchange(waiter_, std::nullopt)) (*waiter)();
}

vyx::Task deferred_callback(vyx::OneShotTimer timer, std::shared_ptr<CompletionCell> cell) {
  co_await timer;
  cell->finish();
}

}  // namespace corvanta::app::invite_view
