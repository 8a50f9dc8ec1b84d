/*
 * Accepts connections on a Unix stream socket and answers line requests, one detached thread per
 * connection, with scripted faults altering or replacing replies. listen_control_socket comes
 * first: its descriptor goes to serve_control_socket, whose poll loop waits for clients, a wake
 * pipe, stop signals and an optional lease descriptor. A connection thread reads a line, takes the
 * fault for its method, gets the answer from the shared state under the context's mutex, and
 * delivers it. A shutdown request travels back to the loop as a byte in the wake pipe, and the
 * loop then removes the socket.
 */
#include "sim/mesh/control_server.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/base/error.hpp"
#include "sim/mesh/connection.hpp"
#include "sim/mesh/hosted_desktop.hpp"
#include "sim/mesh/server_context.hpp"

namespace corvanta::sim {

namespace {

void sleep_ms(std::uint64_t ms) {
  // The cap of 2^40 ms, about 1.1e18 ns, still fits a signed 64-bit nanosecond count; a much
  // larger value could overflow the clock arithmetic behind sleep_for.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(ms, 1ULL << 40)));
}

void request_shutdown(ServerContext& ctx) {
  char byte = 1;
  while (::write(ctx.wake_fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Writes `reply` as the fault asks. False ends the connection.
bool deliver(Connection& c, const ReplyFault* fault, const std::string& reply) {
  // The delay was already slept in serve_connection, so here it is an ordinary write.
  if (fault == nullptr || fault->action == "delay" || fault->action == "ignore") return c.write_line(reply);
  const std::string& a = fault->action;
  if (a == "split") {
    std::string text = reply + "\n";
    // Rounds up, so 10 bytes in 3 pieces go out as 4, 4 and 2; rounding down would leave a fourth
    // piece.
    std::size_t piece = (text.size() + fault->pieces - 1) / fault->pieces;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      if (at > 0) sleep_ms(fault->gap_ms);
      if (!c.write(std::string_view(text).substr(at, piece))) return false;
    }
    return true;
  }
  if (a == "double") return c.write(reply + "\n" + (fault->extra.empty() ? reply : fault->extra) + "\n");
  if (a == "oversize") return c.write_line(oversize_line(fault->bytes));
  if (a == "invalid_utf8") return c.write_line(with_invalid_utf8(reply));
  // Returning false after half a reply makes the caller return, which destroys the Connection and
  // closes the socket.
  if (a == "close_mid_line") {
    c.write(std::string_view(reply).substr(0, reply.size() / 2));
    return false;
  }
  return c.write_line(reply);
}

void serve_connection(std::unique_ptr<Connection> c, ServerContext* ctx) {
  ctx->journal.connection();
  bool hello_done = false;
  while (true) {
    std::string line;
    auto read = c->read_line(line, -1);
    if (read == Connection::Read::TooLong) {
      c->write_line(error_line("request line too long"));
      return;
    }
    if (read != Connection::Read::Line) return;
    std::string method = request_method(line);
    ctx->journal.request(line, method == "hello");
    // A line for which request_method gives an empty name takes no fault and goes straight to
    // answer_request.
    std::optional<ReplyFault> fault = method.empty() ? std::nullopt : ctx->faults.take(method);
    if (fault) {
      sleep_ms(fault->delay_ms);
      if (fault->action == "exit") {
        // _exit skips the stdio flush, so buffered output is written out here.
        std::fflush(nullptr);
        ::_exit(fault->exit_code);
      }
      if (fault->action == "hang") return c->wait_for_close();
      // Requests met with a raw or error fault never reach answer_request, so they do not change
      // the mesh state. A raw hello still counts as done; an error one does not.
      if (fault->action == "raw") {
        if (!c->write(fault->newline ? fault->line + "\n" : fault->line)) return;
        if (method == "hello") hello_done = true;
        continue;
      }
      if (fault->action == "error") {
        if (!c->write_line(error_line(fault->message, fault->code))) return;
        continue;
      }
    }
    RequestOutcome outcome;
    std::string reply;
    {
      // Connection threads share the state, so it is locked while the answer is formed and
      // released before any slow or split write.
      std::lock_guard lock(ctx->mutex);
      reply = answer_request(ctx->state, line, hello_done, outcome);
    }
    if (outcome.method == "hello") hello_done = true;
    bool ignore = fault && fault->action == "ignore";
    if (outcome.invite && !ignore) {
      run_invite_conversation(*c, *ctx, *outcome.invite);
      continue;
    }
    if (outcome.invite) reply = ok_line("Invite ignored.");
    if (outcome.desktop) {
      desktop::HostContext host{ctx->desktop_script, ctx->desktop_hub,
                                [ctx](std::string_view text) { ctx->journal.desktop(text); },
                                ctx->state.protocol_version, nullptr};
      if (fault && fault->action != "delay" && fault->action != "ignore") {
        host.deliver_reply = [&c, &fault](const std::string& line) { return deliver(*c, &*fault, line); };
      }
      auto after = desktop::serve_open_request(c->fd(), [&c] { return c->take_pending(); }, *outcome.desktop, host);
      if (after == desktop::AfterOpen::Close) return;
      continue;
    }
    if (!deliver(*c, fault ? &*fault : nullptr, reply)) return;
    // Runs after the reply was written, so the client's answer is sent before the listener closes.
    if (outcome.shutdown && !ignore) {
      request_shutdown(*ctx);
      return;
    }
  }
}

}  // namespace

static sigset_t block_stop_signals() {
  // A polite stop (SIGTERM, SIGINT, SIGHUP) still removes the socket; threads
  // started later inherit the blocked mask, so only the signalfd sees them.
  // Blocked before the socket exists, so a stop sent as soon as it appears
  // waits for the signalfd instead of killing the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

Expected<int, std::string> listen_control_socket(const std::string& path, unsigned mode, int backlog) {
  block_stop_signals();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, since the terminating null must fit.
  if (path.size() >= sizeof address.sun_path) return fail("control socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + os_error_text(errno));
  ::unlink(path.c_str());
  // The umask makes bind create the socket with at most 0600. chmod then sets the requested mode
  // before listen, and until listen nobody can connect.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) {
    ::close(fd);
    return fail("bind " + path + ": " + os_error_text(bind_error));
  }
  if (::chmod(path.c_str(), mode) != 0 || ::listen(fd, backlog) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail("listen " + path + ": " + os_error_text(error));
  }
  return fd;
}

int serve_control_socket(int listen_fd, int lease_fd, MeshState state, const FaultScript& script,
                         const CommandFault& start, Journal& journal) {
  if (script.protocol_version) state.protocol_version = *script.protocol_version;
  state.desktop_host = initial_hosted_desktop(script.desktop_host);
  // Copied before state is moved into the context below; the path is needed again for the final
  // unlink.
  std::string socket_path = state.paths.socket;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return 1;
  sigset_t stop_signals = block_stop_signals();
  int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  // Connection threads are detached and may still hold the context when the
  // process ends, so it lives until then.
  auto* ctx = new ServerContext(std::move(state), script, journal);
  ctx->wake_fd = wake[1];
  auto exit_at = start.exit_after_ms
                     ? std::optional(std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(std::min<std::uint64_t>(*start.exit_after_ms, 1ULL << 40)))
                     : std::nullopt;
  int status = 0;
  while (true) {
    int timeout = -1;
    if (exit_at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*exit_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        status = start.exit_code.value_or(1);
        break;
      }
      // poll takes an int, so long waits are cut to 2^30 ms, about 12 days, and the loop then
      // works out the rest anew.
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    // With accept off, events is 0 and clients wait unanswered in the backlog while the other
    // descriptors still work.
    pollfd fds[4] = {{listen_fd, static_cast<short>(start.accept ? POLLIN : 0), 0},
                     {wake[0], POLLIN, 0},
                     {signal_fd, POLLIN, 0},
                     {lease_fd, POLLIN, 0}};
    int ready = ::poll(fds, lease_fd >= 0 ? 4 : 3, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      status = 1;
      break;
    }
    // Stopping by request or by signal leaves status at 0; a lease end or poll failure sets 1, and
    // an expired exit_after_ms uses exit_code or 1.
    if (fds[1].revents != 0) break;
    if (fds[2].revents != 0) {
      std::fputs("corvanta-sim: stopped by a signal\n", stderr);
      break;
    }
    if (lease_fd >= 0 && fds[3].revents != 0) {
      // The helper ended the lease: the device is gone, and so is this daemon.
      std::fputs("corvanta-sim: the TUN lease ended; stopping\n", stderr);
      status = 1;
      break;
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only processes of this daemon's own user may talk to it.
      ucred peer{};
      socklen_t length = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        continue;
      }
      // The thread owns the Connection, whose destructor closes fd whichever way serve_connection
      // returns.
      std::thread(serve_connection, std::make_unique<Connection>(fd), ctx).detach();
    }
  }
  ::unlink(socket_path.c_str());
  ::close(listen_fd);
  return status;
}

}  // namespace corvanta::sim
