#pragma once
// The supervisor of one short run of the daemon program: it feeds standard
// input, captures both output streams up to a limit, enforces the time-out,
// honours a cancel, and always ends the whole process group before it
// publishes the one outcome.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/cli_run.hpp"
#include "core/base/clock.hpp"
#include "core/base/io_error.hpp"
#include "src/platform/process/owned_child.hpp"

namespace corvanta::platform {

struct CliRunState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CliOutcome> outcome;
  bool cancel = false;
};

struct CaptureBuffer {
  std::string bytes;
  bool truncated = false;
  bool ended = false;
};

// Reads what is available on a non-blocking pipe (at most 16 reads of 4096
// bytes), keeping at most `limit` bytes in the buffer.
IoResult<> read_capped_output(int fd, CaptureBuffer& buffer, uint64_t limit);

// The run's time-out as a duration of `clock`.
Clock::Duration run_timeout(const CliRunPlan& plan);

// The body of the thread "corvanta-cli". The run times out once `deadline`
// (fixed when the run started) has passed.
void pump_child_output(OwnedChild child, CliRunPlan plan, std::shared_ptr<CliRunState> state, bool strict,
                       Deadline deadline);

}  // namespace corvanta::platform
