/*
 * Supervises one child process from its first byte of input to its published outcome.
 * pump_child_output loops over cancel, deadline, input, output and reaping, and sleeps up to 10 ms
 * between passes, so no single pipe can hold up the others. The pipes have to be non-blocking
 * before the loop starts. The mutex in CliRunState guards only the cancel flag and the outcome;
 * the buffers and the child belong to the pump alone.
 */
#include "src/platform/process/cli_supervisor.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/base/secure_wipe.hpp"
#include "core/base/utf8.hpp"
#include "src/platform/process/pipe_io.hpp"
#include "src/platform/process/secret_mask.hpp"

namespace corvanta::platform {

namespace {

// Writes what the pipe takes now. Returns false on a failure that ends the run.
bool feed(int fd, std::string_view bytes, size_t& written) {
  // A full pipe or an interrupted write counts as success with written short of the size; the pump
  // calls again on its next pass and continues from that offset.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::string to_text(CaptureBuffer& buffer) { return utf8::lossy(buffer.bytes); }

}  // namespace

Clock::Duration run_timeout(const CliRunPlan& plan) {
  using namespace std::chrono;
  // Saturate instead of overflowing on absurd values; the runner bounds them anyway.
  constexpr uint64_t kMaxSeconds = 100ull * 365 * 24 * 3600;
  // The cap is 3,153,600,000 s, about 3.15e18 ns, which still fits a signed 64-bit count (about
  // 9.22e18).
  auto seconds_part = seconds(std::min(plan.timeout_seconds, kMaxSeconds));
  return duration_cast<Clock::Duration>(seconds_part + nanoseconds(plan.timeout_nanos));
}

IoResult<> read_capped_output(int fd, CaptureBuffer& buffer, uint64_t limit) {
  bool ended = TRY(read_available(fd, [&](std::string_view bytes) {
    uint64_t held = buffer.bytes.size();
    // With a limit of 10 and 8 bytes held, a chunk of 5 has room for 2: two bytes are kept and
    // truncated is set. The rest is read and dropped, so the child does not block on a full pipe.
    // A chunk that fills the buffer exactly does not count as truncated.
    uint64_t room = limit > held ? limit - held : 0;
    buffer.bytes.append(bytes.data(), static_cast<size_t>(std::min<uint64_t>(bytes.size(), room)));
    if (bytes.size() > room) buffer.truncated = true;
  }));
  if (ended) buffer.ended = true;
  return {};
}

void pump_child_output(OwnedChild child, CliRunPlan plan, std::shared_ptr<CliRunState> state, bool strict,
                       Deadline deadline) {
  OwnedFd in = child.take_stdin();
  OwnedFd out = child.take_stdout();
  OwnedFd err = child.take_stderr();
  if (!out) supervision_invariant_broken("stdout piped");
  if (!err) supervision_invariant_broken("stderr piped");
  const bool has_payload = plan.payload.kind != StdinPayloadKind::None;
  CaptureBuffer captured_out, captured_err;
  if (has_payload) {
    // Captured bytes that may echo a secret are never moved to a new allocation.
    captured_out.bytes.reserve(plan.output_limit);
    captured_err.bytes.reserve(plan.output_limit);
  }

  std::optional<CliOutcome> outcome;
  // Kills and reaps before setting the outcome, so a failure is not reported while the child still
  // runs.
  auto fail = [&](CliFailureKind kind) {
    child.kill_and_reap();
    outcome = kind;
  };

  bool nonblocking = set_nonblocking(out.get()) && set_nonblocking(err.get()) && (!in || set_nonblocking(in.get()));
  // Closing the pipe at once gives a command without payload end of file instead of leaving it
  // waiting for input.
  if (!has_payload) in.reset();
  size_t payload_written = 0;
  bool newline_written = false;
  bool feed_failed = false;

  if (!nonblocking) fail(CliFailureKind::Io);
  while (!outcome) {
    {
      std::lock_guard lock(state->mutex);
      if (state->cancel) {
        fail(CliFailureKind::Cancelled);
        break;
      }
    }
    if (deadline.expired()) {
      fail(CliFailureKind::TimedOut);
      break;
    }
    if (in && !feed_failed) {
      if (payload_written < plan.payload.bytes.size()) {
        feed_failed = !feed(in.get(), plan.payload.bytes, payload_written);
      }
      // The newline follows only after the whole payload went out, and newline_written keeps a
      // later pass from sending a second one. If the pipe is full, one stays 0 and the next pass
      // tries again.
      if (!feed_failed && payload_written == plan.payload.bytes.size() && !newline_written) {
        size_t one = 0;
        feed_failed = !feed(in.get(), "\n", one);
        newline_written = one == 1;
      }
      // Closing standard input tells the command that the line was all it gets.
      if (!feed_failed && newline_written) in.reset();
    }
    if (!read_capped_output(out.get(), captured_out, plan.output_limit) ||
        !read_capped_output(err.get(), captured_err, plan.output_limit)) {
      fail(CliFailureKind::Io);
      break;
    }
    auto reaped = child.reap_child();
    if (!reaped) {
      fail(CliFailureKind::Io);
      break;
    }
    if (auto* end = std::get_if<Ended>(&*reaped)) {
      // The end is known; what the streams still hold arrives within 50 ms
      // unless something else kept them open.
      auto drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      bool read_failed = false;
      while (!(captured_out.ended && captured_err.ended) && std::chrono::steady_clock::now() < drain_until) {
        if (!read_capped_output(out.get(), captured_out, plan.output_limit) ||
            !read_capped_output(err.get(), captured_err, plan.output_limit)) {
          read_failed = true;
          break;
        }
        std::this_thread::yield();
      }
      // A payload that could not be delivered makes the run a failure even if the command exited
      // with 0. Strict runs also refuse output that is cut or whose end was not seen within the
      // drain time.
      if (read_failed || feed_failed) {
        outcome = CliFailureKind::Io;
      } else if (strict && (!captured_out.ended || !captured_err.ended || captured_out.truncated ||
                            captured_err.truncated)) {
        outcome = CliFailureKind::Io;
      } else {
        // The command may have echoed its input. After a password both captures are wiped outright
        // before they become text; after an invite link only the link is masked.
        if (plan.payload.kind == StdinPayloadKind::RendezvousPassword) {
          secure_wipe(captured_out.bytes);
          secure_wipe(captured_err.bytes);
        } else if (plan.payload.kind == StdinPayloadKind::InviteLink) {
          for (CaptureBuffer* buffer : {&captured_out, &captured_err}) {
            // The last argument tells the masker that the capture may stop short of the stream's
            // end, so the secret itself may be cut off there.
            mask_secret_input(buffer->bytes, plan.payload.bytes, !buffer->ended || buffer->truncated);
          }
        }
        outcome = CliCompleted{to_text(captured_out), to_text(captured_err), exit_code_of(end->wait_status)};
      }
      break;
    }
    {
      std::unique_lock lock(state->mutex);
      // A cancel set since the check above skips the sleep. Early wake-ups do no harm, because the
      // next pass tests everything again.
      if (!state->cancel) state->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    // Tested only here, after a read and a reap attempt, so a command that has already ended takes
    // the branch above instead of being killed.
    if (feed_failed) fail(CliFailureKind::Io);
  }

  in.reset();
  out.reset();
  err.reset();
  // The masking above still needs the payload, so the wipe cannot come earlier.
  secure_wipe(plan.payload.bytes);
  if (child.unreaped()) child.kill_and_reap();
  {
    std::lock_guard lock(state->mutex);
    // The first outcome stands. It is set under the mutex and announced afterwards, which wakes
    // cli_wait_timeout.
    if (!state->outcome) state->outcome = std::move(outcome);
  }
  state->changed.notify_all();
  secure_wipe(captured_out.bytes);
  secure_wipe(captured_err.bytes);
}

}  // namespace corvanta::platform
