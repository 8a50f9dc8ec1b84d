/*
 * Sends and receives lines over a socket under an optional deadline that covers the whole
 * exchange, not each call. Before a call that may wait, arm() sets the socket's time-out to the
 * time still left, so partial transfers and retries draw on the same allowance. Received bytes
 * collect in pending_, which keeps whatever follows a line for the next read_line.
 */
#include "core/control/line_connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/base/socket_timeout.hpp"

namespace corvanta::control {

namespace {

LineError os_error(IoError error) { return LineError{LineError::Kind::Os, std::move(error)}; }

const IoError kDeadlinePassed{ETIMEDOUT, "control deadline"};

}  // namespace

LineResult<> LineConnection::arm(int option) {
  if (!deadline_) return {};
  Clock::Duration left = Deadline(*clock_, *deadline_).remaining();
  // Checked before setting, because a zero time-out on a socket means waiting without limit.
  if (left <= Clock::Duration::zero()) return std::unexpected(os_error(kDeadlinePassed));
  if (auto set = set_socket_timeout(socket_.get(), option, left); !set) return std::unexpected(os_error(set.error()));
  return {};
}

LineResult<> LineConnection::write_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  return write_all(whole);
}

LineResult<> LineConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    TRY(arm(SO_SNDTIMEO));
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the
    // process.
    ssize_t written = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written == 0) return std::unexpected(LineError{LineError::Kind::NothingWritten, {}});
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(IoError::last()));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // Finishing late counts as failure although every byte was handed over, so this error does not
  // mean nothing was sent.
  if (deadline_ && Deadline(*clock_, *deadline_).expired()) return std::unexpected(os_error(kDeadlinePassed));
  return {};
}

void LineConnection::lend_buffer(std::string buffer) {
  // Unread bytes must survive, so the lent buffer is then dropped.
  if (!pending_.empty()) return;
  buffer.clear();
  pending_ = std::move(buffer);
  searched_ = 0;
}

LineResult<std::string> LineConnection::read_line(size_t max_line_bytes) {
  std::array<char, 8192> storage;
  std::span<char> chunk(storage.data(), std::min(storage.size(), limits_.chunk_bytes));
  while (true) {
    size_t end = pending_.find('\n', searched_);
    if (end != std::string::npos) {
      searched_ = 0;
      // The limit includes the line feed: at 10, nine characters and the feed pass.
      if (end + 1 > max_line_bytes) return std::unexpected(LineError{LineError::Kind::TooLong, {}});
      std::string line;
      if (end + 1 == pending_.size()) {
        // The usual case, one line per read: hand over the buffer instead of copying it.
        line = std::exchange(pending_, std::string());
        line.resize(end);
      } else {
        line.assign(pending_, 0, end);
        pending_.erase(0, end + 1);
      }
      return line;
    }
    // The next search starts at the new bytes instead of scanning the old ones again.
    searched_ = pending_.size();
    if (pending_.size() >= max_line_bytes) return std::unexpected(LineError{LineError::Kind::TooLong, {}});
    if (deadline_ && Deadline(*clock_, *deadline_).expired()) return std::unexpected(os_error(kDeadlinePassed));
    // Bytes already waiting need no time-out; only a read that would wait arms one.
    ssize_t received = ::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    // If this second read times out it reports EAGAIN as well, which is returned below as an Os
    // error.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      TRY(arm(SO_RCVTIMEO));
      received = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
    }
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(IoError::last()));
    }
    // An unfinished line left in pending_ is not returned when the peer closes.
    if (received == 0) return std::unexpected(LineError{LineError::Kind::Closed, {}});
    std::string_view got(chunk.data(), static_cast<size_t>(received));
    if (observer_) observer_(got);
    pending_.append(got);
  }
}

}  // namespace corvanta::control
