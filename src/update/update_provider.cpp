/*
 * Keeps track of which update job is current and lets overtaken work find out that it no longer
 * counts. Starting a check issues a ticket, raises the previous job's cancel flag and supersedes
 * its gate, all under the provider's mutex. The job later brings its flag and ticket to
 * register_pending, which tests both before its gate becomes the one that cancels reach. The saved
 * preference is loaded before a provider exists, and a change to it is written to disk before
 * memory follows.
 */
#include "src/update/update_provider.hpp"

#include "src/update/http_client.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvanta::update {
namespace {

[[noreturn]] void abort_with(const char* message) {
  std::fprintf(stderr, "corvanta: %s\n", message);
  std::abort();
}

template <typename T>
typename Mutex<T>::Guard lock_state(Mutex<T>& mutex) {
  auto guard = mutex.lock_unless_poisoned();
  if (!guard) abort_with("update state poisoned");
  return std::move(*guard);
}

// Stops the process instead of wrapping, since a counter that returned to an old value would make
// a long stale ticket match again.
uint64_t next(uint64_t value) {
  if (value == std::numeric_limits<uint64_t>::max()) abort_with("update generation exhausted");
  return value + 1;
}

UpdateError gate_error(uint8_t state) {
  if (state == SubmissionGate::Cancelled) return UpdateError::Kind::Cancelled;
  if (state == SubmissionGate::Superseded) return UpdateError::Kind::Obsolete;
  return UpdateError::Kind::SubmissionCommitted;
}

}  // namespace

bool SubmissionGate::leave_open(State to) {
  uint8_t expected = Open;
  return state_.compare_exchange_strong(expected, to);
}

Expected<void, UpdateError> SubmissionGate::commit() {
  uint8_t expected = Open;
  if (state_.compare_exchange_strong(expected, Committed)) return {};
  // The failed exchange has stored the state it found in expected, so the error names whichever
  // move won without a second load.
  return std::unexpected(gate_error(expected));
}

Expected<void, UpdateError> SubmissionGate::status() const {
  uint8_t state = state_.load();
  if (state == Open) return {};
  return std::unexpected(gate_error(state));
}

void UpdateJobState::advance_generation() {
  auto counters = lock_state(counters_);
  counters->generation = next(counters->generation);
}

void UpdateJobState::store_automatic_checks(bool enabled) {
  auto counters = lock_state(counters_);
  // Only a change from on to off moves the epoch. An automatic ticket issued at epoch 0 stays
  // stale after off and on again, because the epoch is then 1.
  if (!enabled && counters->automatic_checks) counters->epoch = next(counters->epoch);
  counters->automatic_checks = enabled;
}

bool UpdateJobState::read_automatic_checks() { return lock_state(counters_)->automatic_checks; }

std::optional<CheckTicket> UpdateJobState::issue_check_ticket(bool automatic) {
  auto counters = lock_state(counters_);
  // Refusing before the generation moves keeps the ticket of a running job current.
  if (automatic && !counters->automatic_checks) return std::nullopt;
  counters->generation = next(counters->generation);
  // Needs the state to be owned by a shared_ptr already; the ticket then keeps the counters alive.
  return CheckTicket{shared_from_this(), counters->generation, counters->epoch, automatic};
}

bool UpdateJobState::ticket_is_current(const CheckTicket& ticket) {
  auto counters = lock_state(counters_);
  if (ticket.generation != counters->generation) return false;
  return !ticket.automatic || ticket.epoch == counters->epoch;
}

bool ticket_is_current(const CheckTicket& ticket) { return ticket.state && ticket.state->ticket_is_current(ticket); }

UpdateProvider::UpdateProvider(UpdateDir dir, std::shared_ptr<UpdateJobState> jobs)
    : dir_(std::move(dir)), jobs_(std::move(jobs)), current_(CurrentJob{new_cancel_flag(), nullptr, JobKind::None}) {}

Mutex<UpdateProvider::CurrentJob>::Guard UpdateProvider::lock_current() { return lock_state(current_); }

std::optional<BegunCheck> UpdateProvider::begin_check_job(bool automatic) {
  auto current = lock_current();
  auto ticket = jobs_->issue_check_ticket(automatic);
  if (!ticket) return std::nullopt;
  current->cancel->raise();
  if (current->gate) current->gate->supersede();
  // The old flag stays raised for the job that holds it, so the new job needs one of its own.
  current->cancel = new_cancel_flag();
  current->kind = automatic ? JobKind::Automatic : JobKind::User;
  return BegunCheck{current->cancel, std::move(*ticket)};
}

void UpdateProvider::cancel_provider_job() {
  auto current = lock_current();
  current->cancel->raise();
  if (current->gate) current->gate->cancel();
  jobs_->advance_generation();
}

Expected<void, ProviderError> UpdateProvider::save_automatic_checks(bool enabled) {
  auto lock = lock_update_store(dir_);
  if (!lock) return std::unexpected(lock.error());
  auto written = write_update_file_atomic(dir_, kPreferencesFile, write_preference({1, enabled}));
  if (!written) return std::unexpected(written.error());
  auto current = lock_current();
  // The file is already written here, so a failed save leaves the running check and the counters
  // as they were. A user check keeps running when automatic checks are turned off.
  if (!enabled && current->kind == JobKind::Automatic) current->cancel->raise();
  jobs_->store_automatic_checks(enabled);
  return {};
}

CancelFlag UpdateProvider::current_cancel_flag() { return lock_current()->cancel; }

Expected<void, ProviderError> UpdateProvider::register_pending(const CancelFlag& cancel, const CheckTicket& ticket,
                                                               const SharedGate& gate,
                                                               const std::function<IoResult<void>()>& record) {
  // Held until the return, so no new check or cancel can slip in between the tests, the record and
  // the gate.
  auto current = lock_current();
  if (cancel->raised()) return std::unexpected(update_cancelled());
  if (!ticket_is_current(ticket)) return std::unexpected(UpdateError::Kind::Obsolete);
  auto recorded = record();
  if (!recorded) return std::unexpected(recorded.error());
  current->gate = gate;
  return {};
}

Expected<std::unique_ptr<UpdateProvider>, ProviderError> load_update_provider(const std::filesystem::path& store) {
  auto dir = open_update_dir(store);
  if (!dir) return std::unexpected(dir.error());
  auto jobs = std::make_shared<UpdateJobState>();
  auto bytes = read_update_file(*dir, kPreferencesFile, kSmallRecordLimit);
  if (!bytes) return std::unexpected(bytes.error());
  // No file means no choice was saved, and the fresh state's default of off stands.
  if (*bytes) {
    auto preference = read_preference(**bytes);
    if (!preference || preference->schema_version != 1) return std::unexpected(UpdateError::Kind::Schema);
    jobs->store_automatic_checks(preference->automatic_checks);
  }
  return std::make_unique<UpdateProvider>(std::move(*dir), std::move(jobs));
}

}  // namespace corvanta::update
