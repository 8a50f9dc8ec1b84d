#pragma once
// A stream socket that carries one message per line, below every control
// client: whole lines written, lines read through one buffer with a byte limit
// per line, and every step bounded by one deadline when the conversation has
// one. Each client puts the lines and failures into its own terms.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::control {

struct LineError {
  enum class Kind : uint8_t {
    Os,             // `os` says what; a socket time-out or a passed deadline has the "timed out" class
    Closed,         // the peer ended the stream before a line feed
    TooLong,        // the line grew past the limit
    NothingWritten  // a write took no bytes
  };
  Kind kind = Kind::Os;
  IoError os;

  bool timed_out() const {
    return kind == Kind::Os && (os.code == ETIMEDOUT || os.code == EAGAIN || os.code == EWOULDBLOCK);
  }
  friend bool operator==(const LineError&, const LineError&) = default;
};

template <typename T = void>
using LineResult = Expected<T, LineError>;

struct LineLimits {
  size_t chunk_bytes = 4096;     // one read
  size_t max_line_bytes = 0;     // a line, its line feed included
};

class LineConnection {
 public:
  // Without a deadline, the socket's own time-outs bound each step.
  LineConnection(OwnedFd socket, LineLimits limits, const Clock& clock = SystemClock::instance(),
                 std::optional<Clock::Instant> deadline = std::nullopt)
      : socket_(std::move(socket)), limits_(limits), clock_(&clock), deadline_(deadline) {}

  int fd() const { return socket_.get(); }
  const Clock& clock() const { return *clock_; }
  std::optional<Clock::Instant> deadline() const { return deadline_; }

  // Sees every chunk read, before anything else is done with it.
  void observe_reads(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }

  // Writes `line` and a line feed. A line written whole after the deadline
  // has passed still counts as timed out.
  LineResult<> write_line(std::string_view line);
  // Writes `bytes` as they are (a caller that already ends them with a line feed).
  LineResult<> write_all(std::string_view bytes);
  // The next line without its line feed, as received. Bytes after it stay
  // for the next call, which then needs no read when they hold a whole line.
  LineResult<std::string> read_line() { return read_line(limits_.max_line_bytes); }
  // The same with a limit of its own for this line (line feed included).
  LineResult<std::string> read_line(size_t max_line_bytes);
  // Room for the next line to be read into, when nothing is pending: a
  // line of megabytes then grows in place instead of moving as it grows.
  void lend_buffer(std::string buffer);

 private:
  LineResult<> arm(int option);

  OwnedFd socket_;
  LineLimits limits_;
  const Clock* clock_;
  std::optional<Clock::Instant> deadline_;
  std::function<void(std::string_view)> observer_;
  std::string pending_;
  size_t searched_ = 0;  // bytes of pending_ known to hold no line feed
};

}  // namespace corvanta::control
