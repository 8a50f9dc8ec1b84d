/*
 * Runs a single-threaded accept loop around one lease table that it shares with the session
 * threads. Startup validates the listener, turns SIGTERM and SIGINT into a pollable descriptor and
 * only then builds the table. Each pass first judges idleness, then polls, then serves a signal
 * ahead of a waiting connection. Refusing a peer counts as success, so the loop goes on, while a
 * failed accept or a poisoned table ends it with an error.
 */
#include "src/helper/broker/serve_loop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "core/base/log.hpp"
#include "src/helper/broker/client_session.hpp"
#include "src/helper/broker/connection_limiter.hpp"
#include "src/helper/broker/peer_credentials.hpp"
#include "src/helper/native/foreign_close.hpp"
#include "src/helper/native/leftover_devices.hpp"

namespace corvanta::helper::broker {

namespace {

constexpr char kTablePoisoned[] = "helper table poisoned";

void log_serve_line(const std::string& text) {
  logging::write(logging::Component::TunHelper, logging::Severity::Info, text);
}

// Both signals are blocked before the descriptor exists, since an unblocked SIGTERM would end the
// process instead of staying pending for signalfd. The mask belongs to the calling thread and is
// inherited by threads it starts later.
IoResult<OwnedFd> shutdown_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return io_fail(IoError::other("cannot mask helper shutdown signals"));
  }
  OwnedFd fd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return io_last();
  return fd;
}

IoResult<SharedLeaseTable> make_table(HelperPlatform& platform) {
  auto bytes = platform.random_bytes(16);
  if (!bytes) return io_fail(IoError::other(std::string(bytes.error())));
  auto table = std::make_shared<Mutex<LeaseTable>>();
  auto guard = table->lock();
  std::copy_n(bytes->begin(), std::min<size_t>(bytes->size(), 16), guard->instance_value.begin());
  return table;
}

// A poisoned table counts as busy, so the service does not take the idle exit while it cannot tell
// whether leases remain.
bool service_busy(ConnectionLimiter& limiter, Mutex<LeaseTable>& table) {
  if (!connections_idle(limiter)) return true;
  auto guard = table.lock_unless_poisoned();
  return !guard || table_busy(**guard);
}

// Accepts one connection and hands it to a session thread of its own, unless
// its peer cannot be read or its user is over the admission limit.
IoResult<void> accept_one(int listener, const ServiceContext& context,
                          const std::shared_ptr<ConnectionLimiter>& limiter) {
  OwnedFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) {
    if (errno == EINTR) return {};
    return io_last();
  }
  // A refused peer may already have queued requests carrying its sockets, and
  // the serve loop must not wait on their last close.
  auto peer = read_peer_credentials(connection.get());
  if (!peer) {
    log_serve_line("refused a connection: InvalidSubject");
    native::close_later(std::move(connection));
    return {};
  }
  auto slot = admit_connection(limiter, peer->uid);
  if (!slot) {
    log_serve_line("refused a connection from uid " + std::to_string(peer->uid) + ": admission limit");
    native::close_later(std::move(connection));
    return {};
  }
  uint64_t connection_id = 0;
  {
    // The lock covers just the counter and is released at the end of this block, before the
    // session thread starts. Ids rise by one per admitted connection, and the check at the maximum
    // stops a wrap that would hand out an old id again.
    auto table = context.table->lock_unless_poisoned();
    if (!table) return io_fail(IoError::other(std::string(kTablePoisoned)));
    if ((*table)->connection_counter == std::numeric_limits<uint64_t>::max())
      return io_fail(IoError::other("helper connection space exhausted"));
    connection_id = ++(*table)->connection_counter;
  }
  (void)start_client_thread(context, std::move(*slot), std::move(connection), connection_id);
  return {};
}

}  // namespace

IoResult<void> shut_down(Mutex<LeaseTable>& table) {
  auto guard = table.lock_unless_poisoned();
  if (!guard) return io_fail(IoError::other(std::string(kTablePoisoned)));
  (*guard)->shutting_down = true;
  // One failure is remembered but does not stop the walk, so the leases and pending cleanups after
  // it still get their attempt.
  bool all_confirmed = true;
  for (auto& [id, entry] : (*guard)->leases) {
    if (!cleanup_lease(entry)) all_confirmed = false;
  }
  for (auto& pending : (*guard)->pending_cleanups) {
    // An entry without a worker has nothing to retry and counts as unconfirmed.
    auto outcome = pending.worker ? pending.worker->remove_device() : protocol::refuse(HelperErrorKind::CleanupUnconfirmed);
    if (!outcome || !outcome->confirmed()) all_confirmed = false;
  }
  if (!all_confirmed) return io_fail(IoError::other("helper cleanup quarantined; removal is unconfirmed"));
  return {};
}

IoResult<void> serve(int listener_fd, const ServeOptions& options) {
  OwnedFd listener(listener_fd);
  TRY(validate_listener(listener.get(), options.listener));
  OwnedFd signals = TRY(shutdown_signals());
  SharedLeaseTable table = TRY(make_table(*options.platform));
  auto limiter = std::make_shared<ConnectionLimiter>();
  ServiceContext context{table, options.platform, options.clock};
  native::warn_about_leftovers();

  // The idle mark; a plain flag beside the instant keeps g++ 12's
  // maybe-uninitialized analysis of std::optional quiet in optimised builds.
  bool idle_marked = false;
  Clock::Instant idle_since{};
  for (;;) {
    if (service_busy(*limiter, *table)) {
      idle_marked = false;
    } else {
      Clock::Instant now = options.clock->now();
      if (!idle_marked) {
        idle_since = now;
        idle_marked = true;
      }
      // The cast drops fractions: 59.9 s becomes 59 and stays below the default 60. With nothing
      // to wake poll, this test runs about every 5 s by default, so the exit can come a few
      // seconds late.
      if (std::chrono::duration_cast<std::chrono::seconds>(now - idle_since) >= options.idle_limit) return {};
    }

    pollfd entries[2] = {{listener.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
    int ready = ::poll(entries, 2, static_cast<int>(options.poll_timeout.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    if (ready == 0) continue;
    if (entries[1].revents != 0) return shut_down(*table);
    if (entries[0].revents == 0) continue;
    // An error or hang-up reported without POLLIN concerns the listener itself, not a waiting
    // connection.
    if (!(entries[0].revents & POLLIN)) return io_fail(IoError::other("helper listener lost"));
    TRY(accept_one(listener.get(), context, limiter));
  }
}

}  // namespace corvanta::helper::broker
