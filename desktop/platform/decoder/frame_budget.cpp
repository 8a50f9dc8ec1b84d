/*
 * Counts frames and bytes against fixed limits and ties what it grants to a shared handle.
 * `reserve` adds the amounts under the counter lock and stores them in a Held; when the last copy
 * of the reservation goes, Held's destructor has `give_back` subtract them and then notify the
 * waker. A Held also owns a reference to its budget, so the budget outlives its reservations.
 */
#include "desktop/platform/decoder/frame_budget.hpp"

#include <utility>

namespace corvanta::viewer {

struct BudgetReservation::Held {
  std::shared_ptr<FrameBudget> budget;
  BudgetAmounts amounts;

  Held(std::shared_ptr<FrameBudget> owner, const BudgetAmounts& taken) : budget(std::move(owner)), amounts(taken) {}
  // The destructor gives the amounts back, so a copy would subtract them twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { budget->give_back(amounts); }
};

const BudgetAmounts& BudgetReservation::amounts() const { return held_->amounts; }
const std::shared_ptr<FrameBudget>& BudgetReservation::budget() const { return held_->budget; }
bool BudgetReservation::belongs_to(const FrameBudget& budget) const { return held_->budget.get() == &budget; }

FrameBudget::FrameBudget(const DecoderLimits& limits, ReleaseWaker waker)
    : limits_(limits), waker_(std::move(waker)) {}

std::shared_ptr<FrameBudget> FrameBudget::create(const DecoderLimits& limits, ReleaseWaker waker) {
  // The constructor is private, which rules out make_shared, and `reserve` needs a shared owner
  // for shared_from_this.
  return std::shared_ptr<FrameBudget>(new FrameBudget(limits, std::move(waker)));
}

namespace {

bool fits(uint64_t counter, uint64_t amount, uint64_t limit) {
  uint64_t sum = 0;
  // A counter of 10 plus UINT64_MAX would wrap to 9 and seem to fit, so overflow counts as a
  // refusal.
  return !__builtin_add_overflow(counter, amount, &sum) && sum <= limit;
}

}  // namespace

Expected<std::optional<BudgetReservation>, DecoderError> FrameBudget::reserve(const BudgetAmounts& amounts) {
  {
    auto guard = counters_.lock_unless_poisoned();
    if (!guard) return std::unexpected(DecoderError::DeviceLost);
    BudgetAmounts& c = **guard;
    // One zero limit closes the whole budget, even to a request for nothing, which the checks
    // below would grant.
    if (!limits_.decode_frames || !limits_.decode_bytes || !limits_.display_frames || !limits_.display_bytes)
      return std::nullopt;
    // All four amounts are checked before a counter changes, so a refusal has nothing to undo.
    if (!fits(c.frames_a, amounts.frames_a, limits_.decode_frames) ||
        !fits(c.bytes_a, amounts.bytes_a, limits_.decode_bytes) ||
        !fits(c.frames_b, amounts.frames_b, limits_.display_frames) ||
        !fits(c.bytes_b, amounts.bytes_b, limits_.display_bytes))
      return std::nullopt;
    c.frames_a += amounts.frames_a;
    c.bytes_a += amounts.bytes_a;
    c.frames_b += amounts.frames_b;
    c.bytes_b += amounts.bytes_b;
  }
  return BudgetReservation(std::make_shared<const BudgetReservation::Held>(shared_from_this(), amounts));
}

Expected<BudgetAmounts, DecoderError> FrameBudget::counters() const {
  auto guard = counters_.lock_unless_poisoned();
  if (!guard) return std::unexpected(DecoderError::DeviceLost);
  return **guard;
}

void FrameBudget::give_back(const BudgetAmounts& amounts) {
  {
    // A broken lock is reported to reserving callers; giving back still counts.
    auto guard = counters_.lock_ignoring_poison();
    guard->frames_a -= amounts.frames_a;
    guard->bytes_a -= amounts.bytes_a;
    guard->frames_b -= amounts.frames_b;
    guard->bytes_b -= amounts.bytes_b;
  }
  // Runs after the counter lock is released, so the waker can reserve from this same budget.
  notify_release();
}

void FrameBudget::set_release_waker(ReleaseWaker waker) {
  // Declared outside the locked block so that the old waker, with whatever it captured, is
  // destroyed after the lock is released.
  ReleaseWaker previous;
  {
    auto guard = waker_.lock("frame budget waker");
    previous = std::exchange(*guard, std::move(waker));
  }
}

void FrameBudget::notify_release() {
  // The exchange lets just one of several concurrent releases see the arm; the others return until
  // it is set again.
  if (!armed_.exchange(false, std::memory_order_acq_rel)) return;
  ReleaseWaker waker;
  {
    auto guard = waker_.lock("frame budget waker");
    waker = *guard;
  }
  // This is a copy called without the lock, so it stays alive even if the waker is replaced
  // meanwhile. Both the pointer and the function inside may be empty.
  if (waker && *waker) (*waker)();
}

}  // namespace corvanta::viewer
