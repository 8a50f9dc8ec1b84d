#pragma once
// Which check, download or installation is still wanted. Stale work is
// recognised by counters, never by stopping threads: a new check or a cancel
// advances the generation, turning automatic checks off advances the epoch,
// and the gate of a pending update decides once whether it may be installed.
//
// Lock order: package.lock, then the provider's mutex, then the job state's.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>

#include "core/base/expected.hpp"
#include "core/base/sync.hpp"
#include "core/update/update_platform.hpp"
#include "src/update/cancel_signal.hpp"
#include "src/update/update_store.hpp"

namespace corvanta::update {

class SubmissionGate {
 public:
  enum State : uint8_t { Open = 0, Cancelled = 1, Superseded = 2, Committed = 3 };

  bool supersede() { return leave_open(Superseded); }
  bool cancel() { return leave_open(Cancelled); }
  Expected<void, UpdateError> commit();
  Expected<void, UpdateError> status() const;

 private:
  bool leave_open(State to);
  std::atomic<uint8_t> state_{Open};
};
using SharedGate = std::shared_ptr<SubmissionGate>;

class UpdateJobState;

struct CheckTicket {
  std::shared_ptr<UpdateJobState> state;
  uint64_t generation = 0;
  uint64_t epoch = 0;
  bool automatic = false;
};

class UpdateJobState : public std::enable_shared_from_this<UpdateJobState> {
 public:
  void advance_generation();
  void store_automatic_checks(bool enabled);
  bool read_automatic_checks();
  std::optional<CheckTicket> issue_check_ticket(bool automatic);
  bool ticket_is_current(const CheckTicket& ticket);

 private:
  struct Counters {
    uint64_t generation = 0;
    uint64_t epoch = 0;
    bool automatic_checks = false;
  };
  Mutex<Counters> counters_;
};

bool ticket_is_current(const CheckTicket& ticket);

enum class JobKind : uint8_t { None, User, Automatic };

struct BegunCheck {
  CancelFlag cancel;
  CheckTicket ticket;
};

class UpdateProvider {
 public:
  UpdateProvider(UpdateDir dir, std::shared_ptr<UpdateJobState> jobs);

  const UpdateDir& dir() const { return dir_; }
  const std::shared_ptr<UpdateJobState>& jobs() const { return jobs_; }

  // Nothing, and nothing changed, when no ticket is issued.
  std::optional<BegunCheck> begin_check_job(bool automatic);
  void cancel_provider_job();
  Expected<void, ProviderError> save_automatic_checks(bool enabled);

  CancelFlag current_cancel_flag();

  // Under the provider's mutex: fails when the job was cancelled or its ticket
  // is stale, otherwise runs `record` and, when it succeeds, makes `gate` the
  // recorded one. `record` is the only I/O ever done under this mutex.
  Expected<void, ProviderError> register_pending(const CancelFlag& cancel, const CheckTicket& ticket,
                                                 const SharedGate& gate,
                                                 const std::function<IoResult<void>()>& record);

 private:
  struct CurrentJob {
    CancelFlag cancel;
    SharedGate gate;
    JobKind kind = JobKind::None;
  };
  Mutex<CurrentJob>::Guard lock_current();

  UpdateDir dir_;
  std::shared_ptr<UpdateJobState> jobs_;
  Mutex<CurrentJob> current_;
};

Expected<std::unique_ptr<UpdateProvider>, ProviderError> load_update_provider(
    const std::filesystem::path& store);

}  // namespace corvanta::update
