#pragma once
// One accepted control connection: line reading with a size bound and writes
// that can be split, delayed or cut short for the fault switches.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace corvanta::sim {

inline constexpr std::size_t kMaxRequestLine = 1 << 20;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  enum class Read { Line, Timeout, Closed, TooLong };

  // Next line without its line feed; waits at most `timeout_ms` (-1: no limit).
  Read read_line(std::string& line, int timeout_ms);

  // Writes the whole text; false when the peer is gone.
  bool write(std::string_view text);
  bool write_line(std::string_view line);

  // Blocks until the peer closes its end (for the "hang" fault).
  void wait_for_close();

  int fd() const { return fd_; }
  // Bytes read past the last returned line, handed to whoever reads the connection next.
  std::string take_pending() { return std::exchange(pending_, {}); }

 private:
  int fd_;
  std::string pending_;
};

}  // namespace corvanta::sim
